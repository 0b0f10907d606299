#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <cstdint>
#include <memory>

namespace korvanta {

class Timer;

// A value that runs from `from` to `to` in `duration` milliseconds of the side's clock, set anew
// `stepsPerSecond` times a second (0: at the display's refresh rate, 60 where it is unknown).
// Each step takes the value the elapsed time gives, so a late step never stretches the run, and
// nothing redraws between steps. This replaces Qt Quick's animations on screen: those advance by
// an assumed frame time, which runs them several times too fast where the buffer swap does not
// wait for the display, and keep the window drawing at full rate while they run.
class SteppedValue : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double from READ from WRITE setFrom NOTIFY fromChanged FINAL)
  Q_PROPERTY(double to READ to WRITE setTo NOTIFY toChanged FINAL)
  Q_PROPERTY(int duration READ duration WRITE setDuration NOTIFY durationChanged FINAL)
  Q_PROPERTY(int stepsPerSecond READ stepsPerSecond WRITE setStepsPerSecond NOTIFY stepsPerSecondChanged FINAL)
  // Runs one after another; -1 for ever.
  Q_PROPERTY(int loops READ loops WRITE setLoops NOTIFY loopsChanged FINAL)
  // Every second run goes back from `to` to `from` (a pulse).
  Q_PROPERTY(bool alternate READ alternate WRITE setAlternate NOTIFY alternateChanged FINAL)
  Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged FINAL)
  Q_PROPERTY(double value READ value NOTIFY valueChanged FINAL)

 public:
  explicit SteppedValue(QObject* parent = nullptr);
  ~SteppedValue() override;

  double from() const { return from_; }
  void setFrom(double from);
  double to() const { return to_; }
  void setTo(double to);
  int duration() const { return duration_; }
  void setDuration(int duration);
  int stepsPerSecond() const { return stepsPerSecond_; }
  void setStepsPerSecond(int steps);
  int loops() const { return loops_; }
  void setLoops(int loops);
  bool alternate() const { return alternate_; }
  void setAlternate(bool alternate);
  bool running() const { return running_; }
  void setRunning(bool running);
  double value() const { return value_; }

  // From the start: the value is `from` at once. A duration of 0 ends at once on `to`.
  Q_INVOKABLE void start();
  // Where it is.
  Q_INVOKABLE void stop();
  // At its end value at once, with `finished`.
  Q_INVOKABLE void complete();

  // The display's refresh rate in frames a second, 60 where the screen does not tell.
  static int displayRate();

 signals:
  void fromChanged();
  void toChanged();
  void durationChanged();
  void stepsPerSecondChanged();
  void loopsChanged();
  void alternateChanged();
  void runningChanged();
  void valueChanged();
  // The last run ended (never for one that runs for ever).
  void finished();

 private:
  void step();
  void scheduleStep();
  void setValue(double value);
  void setRunningState(bool running);
  double at(int64_t elapsedMs) const;
  double endValue() const;
  int64_t intervalMs() const;

  double from_ = 0;
  double to_ = 1;
  int duration_ = 250;
  int stepsPerSecond_ = 0;
  int loops_ = 1;
  bool alternate_ = false;
  bool running_ = false;
  double value_ = 0;
  int64_t startedMs_ = 0;
  std::shared_ptr<Timer> timer_;
};

}  // namespace korvanta

#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace korvanta::platform {

// SIGTERM and SIGINT as a signal of the main thread's event loop: the handler only writes the
// signal's number into a pipe, and the loop reads it (nothing else is safe in a handler). Make
// one, on the main thread, for the life of the process; until then the signals end the process
// as they always do.
class StopSignals final : public QObject {
  Q_OBJECT
 public:
  StopSignals();
  ~StopSignals() override;
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // False when the pipe or the handlers could not be set up (the signals then stop the process
  // without order).
  bool active() const { return notifier_ != nullptr; }

 signals:
  // Once for every stop signal that came; `signal` is its number.
  void stopRequested(int signal);

 private:
  void readPipe();

  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace korvanta::platform

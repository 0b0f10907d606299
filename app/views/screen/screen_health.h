#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "runtime/task.h"
#include "runtime/json.h"

namespace korvanta {

class DisplayContext;
class ScreenCapture;
class Timer;

// The screen watches itself: a small capture of the whole window (dialogs included) every 30 s
// decides a health record that an operator can query, so that a black or frozen screen is known
// before a passer-by reports it.
//   "black": nearly every pixel dark while a main content that draws something is active, at two
//            checks in a row (one dark check is a fade or a video's dark scene);
//   "frozen": the capture unchanged for 60 s while a video plays in view, or a capture that did
//             not come back from the render thread before the next check, or only after more
//             than kCaptureLimitMs of real time, or a check that itself came more than
//             kCaptureLimitMs late (a hung driver or a render thread stuck in a decoder draws
//             nothing, and holds the UI thread at its next frame);
//   "waiting": the waiting screen shown for more than 60 s although contents are assigned (a
//              download that does not complete, or no content scheduled now);
//   "ok": otherwise.
// A change of the record logs one line: a warning when it turns bad, info when it recovers.
class ScreenHealth {
 public:
  enum class State { Ok, Black, Frozen, Waiting };

  static constexpr int64_t kCheckIntervalMs = 30000;
  static constexpr int64_t kFrozenAfterMs = 60000;
  static constexpr int64_t kWaitingAfterMs = 60000;
  static constexpr int kDarkChecksForBlack = 2;
  // A capture is one small frame; one that takes longer than this is a screen that stood still.
  static constexpr int64_t kCaptureLimitMs = 10000;
  static constexpr QSize kSampleSize{64, 36};

  // Both must outlive this object.
  ScreenHealth(const ScreenCapture& capture, const DisplayContext& display);
  ~ScreenHealth();

  // Arms the checks on the side's clock: the first after one interval.
  void start();
  // One check now: the capture is rendered at the sample's size by the render thread, so the UI
  // thread does not wait for it and no full frame is drawn again.
  QCoro::Task<> check();

  State state() const { return state_; }
  // {"state", "since", "checked"}: the state's name and ISO 8601 UTC times; "checked" is null
  // before the first check.
  Json record() const;

  static const char* stateName(State state);
  // Whether a main content of `contents` (active contents) draws anything: one that has only
  // blank sources, or none, is meant to be dark.
  static bool drawsSomething(const Json& contents);
  // The size of the capture of a box of `box` size: the box's shape within kSampleSize.
  static QSize sampleSize(QSizeF box);
  // Nearly every pixel dark.
  static bool isDark(const QImage& sample);
  // The same picture, allowing for the rounding of one channel step.
  static bool isSame(const QImage& a, const QImage& b);

 private:
  void judge(const QImage& sample, bool contentDraws, bool videoPlays, bool waiting);
  // Follows whether the main layer is empty, which shows the waiting screen.
  void noteMainContents();
  bool waitingTooLong() const;
  // `tookMs`: how long it took, when it came at all.
  void captureLate(std::optional<int64_t> tookMs);
  void stoodStill(const std::string& why);
  void turn(State next, const std::string& whyFrozen);
  void schedule();

  const ScreenCapture& capture_;
  const DisplayContext& display_;
  std::shared_ptr<Timer> timer_;
  QObject guard_;  // tells timers and captures in flight whether this object is still there
  State state_ = State::Ok;
  int64_t sinceMs_ = 0;     // wall time of the last change, ms since 1970
  int64_t checkedMs_ = -1;  // wall time of the last check, -1 before the first
  int darkChecks_ = 0;
  QImage last_;
  int64_t unchangedSinceMs_ = 0;  // side clock
  int64_t emptySinceMs_ = -1;     // side clock: since when the main layer is empty; -1 while it is not
  int64_t dueMs_ = 0;             // side clock: when the next check is due
};

}  // namespace korvanta

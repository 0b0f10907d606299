#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>

namespace korvanta {

class Timer;

// When a failed download run is tried again. Each failed run in a row doubles a step from 30 s
// up to 15 min; the wait is a random time between zero and the step (full jitter), so that a
// fleet meeting the same missing file does not come back to the server together. The wait runs
// on the side's clock.
class DownloadRetry {
 public:
  static constexpr int64_t kFirstStepMs = 30000;
  static constexpr int64_t kMaxStepMs = 15 * 60000;
  // A fraction of the step in [0, 1].
  using Jitter = std::function<double()>;

  // `retry` runs on the side's thread when an armed wait ends.
  explicit DownloadRetry(std::function<void()> retry);
  ~DownloadRetry();
  DownloadRetry(const DownloadRetry&) = delete;
  DownloadRetry& operator=(const DownloadRetry&) = delete;

  // The step after `failedRuns` failed runs in a row (at least one).
  static int64_t stepFor(int failedRuns);

  // A run failed: counts it and arms the next try. Returns the wait.
  int64_t failed();
  // A run completed or the list changed: disarms, and the next failure waits the first step.
  void reset();
  // Disarms and keeps the count: a run that starts meanwhile re-arms when it fails.
  void cancel();

  bool armed() const { return dueWallMs_.has_value(); }
  int failedRuns() const { return failedRuns_; }
  // The step of the last wait armed (0 before any).
  int64_t stepMs() const { return stepMs_; }
  // When the armed wait ends, in ms since 1970 (UTC).
  std::optional<int64_t> dueWallMs() const { return dueWallMs_; }

  // Tests fix the random part.
  void setJitter(Jitter jitter) { jitter_ = std::move(jitter); }

 private:
  std::function<void()> retry_;
  Jitter jitter_;
  std::mt19937_64 random_;
  std::shared_ptr<Timer> timer_;
  int failedRuns_ = 0;
  int64_t stepMs_ = 0;
  std::optional<int64_t> dueWallMs_;
};

}  // namespace korvanta

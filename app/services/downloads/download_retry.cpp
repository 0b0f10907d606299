#include "services/downloads/download_retry.h"

#include <algorithm>

#include "runtime/clock.h"
#include "runtime/side.h"

namespace korvanta {

DownloadRetry::DownloadRetry(std::function<void()> retry) : retry_(std::move(retry)), random_(std::random_device{}()) {}

DownloadRetry::~DownloadRetry() { cancel(); }

int64_t DownloadRetry::stepFor(int failedRuns) {
  int64_t step = kFirstStepMs;
  for (int i = 1; i < failedRuns && step < kMaxStepMs; ++i) step *= 2;
  return std::min(step, kMaxStepMs);
}

int64_t DownloadRetry::failed() {
  cancel();
  ++failedRuns_;
  stepMs_ = stepFor(failedRuns_);
  double fraction = 0;
  if (jitter_) {
    fraction = jitter_();
  } else {
    fraction = std::uniform_real_distribution<double>(0.0, 1.0)(random_);
  }
  const auto wait = static_cast<int64_t>(static_cast<double>(stepMs_) * std::clamp(fraction, 0.0, 1.0));
  Clock& clock = Side::current().clock();
  dueWallMs_ = clock.wallNowMs() + wait;
  // The timer is cancelled with this object, so the callback never outlives it.
  timer_ = clock.singleShot(wait, [this] {
    dueWallMs_.reset();
    if (retry_) retry_();
  });
  return wait;
}

void DownloadRetry::reset() {
  cancel();
  failedRuns_ = 0;
}

void DownloadRetry::cancel() {
  if (timer_) timer_->cancel();
  timer_.reset();
  dueWallMs_.reset();
}

}  // namespace korvanta

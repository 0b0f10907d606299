/*
 * Detects a stalled UI thread by the age of its last tick on the steady clock. A timer on the UI
 * thread stamps lastTickMs_, while a second thread polls that stamp and creates or removes the
 * mark file to match. The callback runs on the UI thread, from the late tick itself, so only once
 * the stall is over.
 */
#include "views/screen/stall_watch.h"

#include <unistd.h>

#include <QByteArray>
#include <algorithm>
#include <chrono>
#include <cstdio>

namespace korvanta {
namespace {

int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

StallWatch::StallWatch(std::string markFile, int64_t limitMs, std::function<void()> missed)
    : markFile_(std::move(markFile)), limitMs_(limitMs), missed_(std::move(missed)), lastTickMs_(steadyMs()) {
  // Ticks a twelfth of the limit apart (at most a second): a stall is seen within that.
  ticks_.setInterval(static_cast<int>(std::clamp<int64_t>(limitMs_ / 12, 20, 1000)));
  connect(&ticks_, &QTimer::timeout, this, &StallWatch::tick);
  ticks_.start();
  // Started last, because watch() at once reads the members set up before it.
  watcher_ = std::thread([this] { watch(); });
}

StallWatch::~StallWatch() {
  stopping_ = true;
  // The thread uses this object's members, so it must end before they do; the join can wait out a
  // sleep of up to 250 ms.
  watcher_.join();
}

int64_t StallWatch::limitFromEnvironment() {
  bool pidOk = true;
  const QByteArray pid = qgetenv("WATCHDOG_PID");
  if (!pid.isEmpty()) pidOk = pid.toLongLong() == static_cast<long long>(getpid());
  bool ok = false;
  const long long usec = qEnvironmentVariable("WATCHDOG_USEC").toLongLong(&ok);
  // Microseconds to milliseconds: 30000000 gives 30000. An unset or unparsable value leaves ok
  // false, so the default applies.
  if (pidOk && ok && usec >= 3000) return usec / 1000;
  return kDefaultLimitMs;
}

void StallWatch::tick() {
  const int64_t now = steadyMs();
  const int64_t gap = now - lastTickMs_.exchange(now);
  // For a limit of 30000 ms, a gap above 20000 ms counts.
  if (gap * 3 > limitMs_ * 2 && missed_) missed_();
}

void StallWatch::watch() {
  const auto step = std::chrono::milliseconds(std::clamp<int64_t>(limitMs_ / 12, 20, 250));
  bool marked = false;
  while (!stopping_) {
    std::this_thread::sleep_for(step);
    // For a limit of 30000 ms, stalled once the last tick is over 15000 ms old.
    const bool stalled = (steadyMs() - lastTickMs_) * 2 > limitMs_;
    if (stalled && !marked) {
      // A blocking write off the UI thread: the one thing that can still tell of the stall.
      if (std::FILE* mark = std::fopen(markFile_.c_str(), "w")) {
        std::fputs("stalled\n", mark);
        std::fclose(mark);
      }
      marked = true;
    } else if (!stalled && marked) {
      std::remove(markFile_.c_str());
      marked = false;
    }
  }
  if (marked) std::remove(markFile_.c_str());
}

}  // namespace korvanta

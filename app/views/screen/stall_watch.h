#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace korvanta {

// Watches the UI thread for stalls against the watchdog's limit, in real time (a stall is real
// whatever the side's clock says). The UI thread ticks; a thread of its own notices when the
// ticks stop, because nothing on the stalled thread can:
//   - silent for half the limit, it writes a mark file (and removes it when the ticks return), so
//     that a start after the watchdog's kill knows the player was stalled when it ended (the kill
//     comes no earlier than two thirds of the limit into a stall: beats are a third apart);
//   - a tick that comes more than two thirds of the limit after the one before tells `missed`:
//     the watchdog went without a beat for its whole limit.
class StallWatch final : public QObject {
 public:
  StallWatch(std::string markFile, int64_t limitMs, std::function<void()> missed);
  ~StallWatch() override;

  // The watchdog's limit: systemd's WATCHDOG_USEC when it is meant for this process, else the
  // unit's 30 s.
  static int64_t limitFromEnvironment();
  static constexpr int64_t kDefaultLimitMs = 30000;

 private:
  void tick();
  void watch();

  const std::string markFile_;
  const int64_t limitMs_;
  const std::function<void()> missed_;
  QTimer ticks_;
  // The last tick on the UI thread, steady clock ms: the one value both threads touch.
  std::atomic<int64_t> lastTickMs_;
  std::atomic<bool> stopping_{false};
  std::thread watcher_;
};

}  // namespace korvanta

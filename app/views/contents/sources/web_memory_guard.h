#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace korvanta {

namespace platform {
class WebRenderProcesses;
}
class Timer;

// Bounds the memory of web pages: the render process of every watched page is sampled every
// kIntervalMs and one whose resident memory is over the cap is killed, so that a page that
// allocates without end (typed arrays lie outside the engine's heap limits) dies alone and the
// device goes on. The page's view sees its render process end and loads it again.
class WebMemoryGuard {
 public:
  static constexpr int64_t kIntervalMs = 250;
  static constexpr uint64_t kMiB = 1024 * 1024;
  // The default cap is a quarter of the device's memory within these bounds: room for the
  // player, the engine's other processes, the system and a second page, while an ordinary page
  // (100 to 400 MiB) never comes near it.
  static constexpr uint64_t kLeastCap = 512 * kMiB;
  static constexpr uint64_t kMostCap = 2048 * kMiB;

  // `processes` may be null (nothing is watched); `capMiB` 0 takes the default cap.
  WebMemoryGuard(platform::WebRenderProcesses* processes, uint64_t capMiB);
  ~WebMemoryGuard();
  WebMemoryGuard(const WebMemoryGuard&) = delete;
  WebMemoryGuard& operator=(const WebMemoryGuard&) = delete;

  static uint64_t defaultCap(uint64_t physicalBytes);
  uint64_t cap() const { return cap_; }

  // `owner`'s page runs in render process `pid` (named `name` in the log); again for the same
  // owner replaces it. Sampling runs on the side's clock while any page is watched.
  void watch(const void* owner, int64_t pid, std::string name);
  void unwatch(const void* owner);
  bool watching() const { return !pages_.empty(); }
  // One sample now: kills every watched render process over the cap, with one line each.
  void check();

 private:
  struct Page {
    int64_t pid;
    std::string name;
  };
  void arm();

  platform::WebRenderProcesses* const processes_;
  const uint64_t cap_;
  std::map<const void*, Page> pages_;
  std::set<int64_t> killed_;  // so that a process on its way out is not killed and logged again
  std::shared_ptr<Timer> timer_;
};

}  // namespace korvanta

#include "host/platform/stop_deadline.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace korvanta::platform {
namespace {

// Never destroyed: the waiting thread may outlive every static object of the process.
struct State {
  std::mutex mutex;
  std::condition_variable cancelled;
  bool started = false;
  bool cancel = false;
  std::atomic<const char*> step{"closing"};
};

State& state() {
  static State* instance = new State();
  return *instance;
}

void writeLine(const char* first, const char* second, const char* third) {
  for (const char* part : {first, second, third}) {
    [[maybe_unused]] const auto written = write(STDERR_FILENO, part, std::strlen(part));
  }
}

}  // namespace

void StopDeadline::start(int64_t limitMs) {
  State& s = state();
  {
    const std::lock_guard lock(s.mutex);
    if (s.started) return;
    s.started = true;
  }
  std::thread([&s, limitMs] {
    std::unique_lock lock(s.mutex);
    if (s.cancelled.wait_for(lock, std::chrono::milliseconds(limitMs), [&s] { return s.cancel; })) return;
    writeLine("player: the stop did not end in time (it hung ", s.step.load(), "): ending at once\n");
    _exit(0);
  }).detach();
}

void StopDeadline::step(const char* name) { state().step = name; }

void StopDeadline::cancel() {
  State& s = state();
  const std::lock_guard lock(s.mutex);
  s.cancel = true;
  s.cancelled.notify_all();
}

}  // namespace korvanta::platform

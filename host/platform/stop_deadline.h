#pragma once

#include <cstdint>

namespace korvanta::platform {

// An orderly stop ends in time whatever hangs in it. Started when the stop begins, a thread of
// its own waits `limitMs`; if the process is still there then (a worker that does not let go, a
// media or web engine that does not tear down, a destructor at exit), it writes one line naming
// the step it hung in and ends the process at once with code 0: the stop was asked for, and the
// player's records were written before the views went. Lives until the process ends.
class StopDeadline {
 public:
  static constexpr int64_t kLimitMs = 4500;

  // Starts the wait (once; later calls do nothing).
  static void start(int64_t limitMs = kLimitMs);
  // The step the stop is in, a literal; named in the line should the limit pass.
  static void step(const char* name);
  // The process goes on after all (it starts itself again): no end comes.
  static void cancel();
};

}  // namespace korvanta::platform

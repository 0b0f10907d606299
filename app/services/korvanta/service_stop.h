#pragma once

#include <QCoroTask>
#include <cstdint>

namespace korvanta {

// A deliberate stop of the service logic, on its own side: the service is disposed
// (ISOLATE_DISPOSE), the command channel says goodbye, so the broker does not publish the last
// will of a player that went away unseen, and the remote log gets a moment for its last records.
// Ends within kStopWaitMs on the side's clock, whatever the broker or the log server do.
struct ServiceStop {
  // A closing connection waits up to two seconds for the acknowledgements it is owed.
  static constexpr int64_t kGoodbyeWaitMs = 3000;
  static constexpr int64_t kLogWaitMs = 2000;
  static constexpr int64_t kStopWaitMs = kGoodbyeWaitMs > kLogWaitMs ? kGoodbyeWaitMs : kLogWaitMs;

  static QCoro::Task<> dispose();
};

}  // namespace korvanta

#pragma once

#include <cstdint>

namespace korvanta {

// A uniformly random wait from 0 to `maxMs` milliseconds (0 for a bound below 1), from a
// generator of the calling thread seeded once from the system: screens started or reconnected
// together then spread their requests instead of reaching the server in the same second.
int64_t randomWaitMs(int64_t maxMs);

}  // namespace korvanta

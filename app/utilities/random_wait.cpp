/*
 * Draws random delays without locking, from per-thread state.
 */
#include "utilities/random_wait.h"

#include <random>

namespace korvanta {

int64_t randomWaitMs(int64_t maxMs) {
  // A negative maximum is undefined behaviour for the distribution.
  if (maxMs < 1) return 0;
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_int_distribution<int64_t>(0, maxMs)(generator);
}

}  // namespace korvanta

#pragma once

#include <functional>

namespace korvanta::testing {

// Runs the thread's event loop until `done` holds or `timeoutMs` of real time pass; returns
// whether it held. For tests that cross real threads.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

}  // namespace korvanta::testing

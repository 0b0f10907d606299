#pragma once

namespace korvanta::testing {

// Waits up to `timeoutMs` for the X server of $DISPLAY to take a connection; true at once
// without $DISPLAY. An Xvfb shared by suites running side by side can refuse a connection for a
// moment, which would otherwise fail a whole suite before its first test.
bool waitForXDisplay(int timeoutMs);

}  // namespace korvanta::testing

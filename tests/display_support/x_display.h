#pragma once

namespace korvanta::testing {

// Waits up to `timeoutMs` for the X server of $DISPLAY to take a connection; true at once
// without $DISPLAY. An X server refuses connections for a moment while it resets (Xvfb does
// when its last client leaves, unless started with -noreset), which would otherwise fail a whole
// suite before its first test.
bool waitForXDisplay(int timeoutMs);

}  // namespace korvanta::testing

/*
 * Polls the X server by opening and closing a connection, with a 100 ms pause between attempts.
 */
#include "display_support/x_display.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace korvanta::testing {

bool waitForXDisplay(int timeoutMs) {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return true;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (int attempt = 1;; ++attempt) {
    if (Display* display = XOpenDisplay(nullptr)) {
      XCloseDisplay(display);
      if (attempt > 1) std::fprintf(stderr, "X display %s reached at attempt %d\n", name, attempt);
      return true;
    }
    // The time is checked after an attempt, so a timeout of 0 still tries once, and the last pause
    // may overrun it.
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace korvanta::testing

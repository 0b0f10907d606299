#include "host/platform/display_loss.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

// Xlib's macros stay below every other include.
#include <X11/Xlib.h>

namespace korvanta::platform {
namespace {

std::atomic<bool> orderly{false};
std::atomic<void (*)()> hook{nullptr};
std::atomic<bool> ending{false};

// Runs inside exit(), before the destructors of every static object made before it was
// registered; nothing but async-signal-safe calls, as another thread may be anywhere.
void endAtOnce() {
  if (orderly) return;
  // Threads that meet the broken connection together: the first one ends the process.
  if (ending.exchange(true)) {
    for (;;) pause();
  }
  if (auto* beforeEnd = hook.load()) beforeEnd();
  static constexpr char kLine[] = "player: the display connection is lost (the X server ended?): ending with code 1\n";
  [[maybe_unused]] const auto written = write(STDERR_FILENO, kLine, sizeof kLine - 1);
  _exit(1);
}

// Xlib's own handler would call exit() on the thread that met the broken connection (the render
// thread, often) while Qt's backend calls it on the UI thread: two exits at once run the static
// destructors under each other. This one never returns.
int onBrokenConnection(Display*) {
  orderly = false;
  endAtOnce();
  return 0;
}

}  // namespace

void endAtOnceOnLibraryExit(void (*beforeEnd)()) {
  hook = beforeEnd;
  std::atexit(endAtOnce);
  XSetIOErrorHandler(onBrokenConnection);
}

void exitInOrder() { orderly = true; }

}  // namespace korvanta::platform

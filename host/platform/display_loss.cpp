#include "host/platform/display_loss.h"

#include <unistd.h>

#include <QGuiApplication>
#include <QString>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Xlib's macros stay below every other include.
#include <X11/Xlib.h>

namespace korvanta::platform {
namespace {

std::atomic<bool> orderly{false};
std::atomic<void (*)()> hook{nullptr};
std::atomic<bool> ending{false};
constexpr char kXLine[] = "player: the display connection is lost (the X server ended?): ending with code 1\n";
constexpr char kWaylandLine[] =
    "player: the display connection is lost (the Wayland compositor ended?): ending with code 1\n";
std::atomic<const char*> line{kXLine};
QtMessageHandler previousHandler = nullptr;

// Runs inside exit(), before the destructors of every static object made before it was
// registered; nothing but async-signal-safe calls, as another thread may be anywhere.
void endAtOnce() {
  if (orderly) return;
  // Threads that meet the broken connection together: the first one ends the process.
  if (ending.exchange(true)) {
    for (;;) pause();
  }
  if (auto* beforeEnd = hook.load()) beforeEnd();
  const char* text = line.load();
  [[maybe_unused]] const auto written = write(STDERR_FILENO, text, std::strlen(text));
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

// Qt's Wayland backend says that its connection broke and then calls _exit(1), which no exit
// handler sees: its warning is the last chance to end the same way as under X.
void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (previousHandler) {
    previousHandler(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", qUtf8Printable(message));
  }
  if (type == QtWarningMsg && (message.startsWith(QLatin1String("The Wayland connection broke")) ||
                               message.startsWith(QLatin1String("The Wayland connection experienced a fatal error")))) {
    endAtOnce();
  }
}

}  // namespace

void endAtOnceOnLibraryExit(void (*beforeEnd)()) {
  hook = beforeEnd;
  std::atexit(endAtOnce);
  XSetIOErrorHandler(onBrokenConnection);
  if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
    line = kWaylandLine;
    previousHandler = qInstallMessageHandler(onMessage);
  }
}

void exitInOrder() { orderly = true; }

}  // namespace korvanta::platform

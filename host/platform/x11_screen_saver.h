#pragma once

#include <memory>
#include <string>

typedef struct _XDisplay Display;

namespace korvanta::platform {

// The X server's own ways of blanking the screen: its screen saver (MIT-SCREEN-SAVER) and display
// power management (DPMS). Main thread only (the GUI application's X connection).
class X11ScreenSaver {
 public:
  // Over the X connection of the running GUI application; null without one, or when the server
  // offers neither extension.
  static std::unique_ptr<X11ScreenSaver> ofApplication();
  // Lifts a suspension: DPMS is the server's setting and would otherwise stay off after the end.
  ~X11ScreenSaver();
  X11ScreenSaver(const X11ScreenSaver&) = delete;
  X11ScreenSaver& operator=(const X11ScreenSaver&) = delete;

  // Suspends the screen saver and turns DPMS off, or resumes the screen saver and turns DPMS on
  // again if it was on before.
  void suspend(bool suspended);
  bool suspended() const { return suspended_; }
  // What it controls, for the log: "the X screen saver and DPMS", "the X screen saver" or "DPMS".
  std::string description() const;

 private:
  X11ScreenSaver(Display* display, bool screenSaver, bool dpms)
      : display_(display), screenSaver_(screenSaver), dpms_(dpms) {}

  Display* const display_;
  const bool screenSaver_;
  const bool dpms_;
  bool suspended_ = false;
  bool dpmsWasOn_ = false;
};

}  // namespace korvanta::platform

/*
 * Finds out which blanking controls the X server offers and switches them together over Qt's own
 * display connection. ofApplication settles the usable extensions once, and suspend then touches
 * only those.
 */
#include "host/platform/x11_screen_saver.h"

#include <QGuiApplication>

// Xlib's macros (None, Bool, Status, ...) stay below every other include.
#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

namespace korvanta::platform {

std::unique_ptr<X11ScreenSaver> X11ScreenSaver::ofApplication() {
  // Under a plain QCoreApplication the cast gives null, as there is no GUI connection to use.
  auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!application) return nullptr;
  // Null when Qt runs on another platform than X11, such as Wayland.
  auto* x11 = application->nativeInterface<QNativeInterface::QX11Application>();
  Display* display = x11 ? x11->display() : nullptr;
  if (!display) return nullptr;

  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  // Suspending came with version 1.1 of the extension.
  const bool screenSaver = XScreenSaverQueryExtension(display, &event, &error) &&
                           XScreenSaverQueryVersion(display, &major, &minor) &&
                           (major > 1 || (major == 1 && minor >= 1));
  const bool dpms = DPMSQueryExtension(display, &event, &error) && DPMSCapable(display);
  if (!screenSaver && !dpms) return nullptr;
  return std::unique_ptr<X11ScreenSaver>(new X11ScreenSaver(display, screenSaver, dpms));
}

X11ScreenSaver::~X11ScreenSaver() {
  if (suspended_) suspend(false);
}

void X11ScreenSaver::suspend(bool suspended) {
  // A second suspend(true) would otherwise find DPMS already off, set dpmsWasOn_ to false and
  // leave DPMS off after resuming.
  if (suspended == suspended_) return;
  suspended_ = suspended;
  if (screenSaver_) XScreenSaverSuspend(display_, suspended ? True : False);
  if (dpms_) {
    if (suspended) {
      CARD16 level = 0;
      BOOL on = False;
      // A failed query counts as off, so resuming then leaves DPMS untouched.
      dpmsWasOn_ = DPMSInfo(display_, &level, &on) && on;
      if (dpmsWasOn_) DPMSDisable(display_);
    } else if (dpmsWasOn_) {
      DPMSEnable(display_);
    }
  }
  // Xlib buffers requests; unflushed, the change could wait for later traffic on the connection.
  XFlush(display_);
}

std::string X11ScreenSaver::description() const {
  if (screenSaver_ && dpms_) return "the X screen saver and DPMS";
  return screenSaver_ ? "the X screen saver" : "DPMS";
}

}  // namespace korvanta::platform

#include "host/platform/session_platform.h"

#include <QByteArray>
#include <QString>

namespace korvanta::platform {

void preferSessionPlatform() {
  if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) return;
  if (qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("x11")) return;
  if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return;
  // Qt on its own takes X wherever DISPLAY is set, and only X where nothing says otherwise.
  qputenv("QT_QPA_PLATFORM", "wayland;xcb");
}

}  // namespace korvanta::platform

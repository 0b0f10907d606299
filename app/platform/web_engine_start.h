#pragma once

#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <unistd.h>

namespace korvanta::platform {

// Readies the web engine for web views; called before the QGuiApplication is made, as the engine
// must share the OpenGL context it creates. The engine's sandbox refuses to run as root and ends
// the process, so it is switched off then.
inline void startWebEngine() {
  if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QtWebEngineQuick::initialize();
}

}  // namespace korvanta::platform

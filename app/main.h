#pragma once

#include <string>
#include <vector>

class QQuickWindow;

namespace korvanta::platform {
class PlatformPlugins;
}

// The entry points the host resolves in the application module (data/app.so).
extern "C" {

// Starts the application on the UI side. `window` is the host's window, `plugins` the platform
// services; `arguments` exclude the program name. Returns a negative value when the player runs
// on, otherwise the exit code with which the host must end at once (a second instance: 0).
int korvanta_app_main(korvanta::platform::PlatformPlugins* plugins, QQuickWindow* window,
                      const std::vector<std::string>* arguments);

// Stops the service worker and releases the UI; called once the host's event loop has ended.
void korvanta_app_shutdown();
}

using KorvantaAppMain = int (*)(korvanta::platform::PlatformPlugins*, QQuickWindow*,
                                const std::vector<std::string>*);
using KorvantaAppShutdown = void (*)();

#pragma once

#include <functional>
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

// Stops the service logic in order (the command channel says goodbye, the remote log gets its
// last records out) and the service worker, and releases the UI; called once the host's event
// loop has ended. Returns within a few seconds, whatever the network does.
void korvanta_app_shutdown();

// Posts a ping to the service worker's event loop; `answered` runs on the UI thread once the
// worker has taken it. Nothing is answered before the worker runs or after it has stopped.
void korvanta_app_ping_worker(const std::function<void()>* answered);

// The process ends at once, without an orderly stop, for a cause outside the contents (its
// display is gone). Only async-signal-safe calls: other threads may be anywhere.
void korvanta_app_abrupt_end();

// The device id this player sends, read from its settings store without starting anything;
// "" until a server assigned one. Returns false, with `problem` saying why, when the store
// cannot be read (a running player holds it).
bool korvanta_app_stored_device_id(std::string* deviceId, std::string* problem);
}

using KorvantaAppMain = int (*)(korvanta::platform::PlatformPlugins*, QQuickWindow*,
                                const std::vector<std::string>*);
using KorvantaAppShutdown = void (*)();
using KorvantaAppPingWorker = void (*)(const std::function<void()>*);
using KorvantaAppAbruptEnd = void (*)();
using KorvantaAppStoredDeviceId = bool (*)(std::string*, std::string*);

#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "wake_lock.h"
#include "web_render_processes.h"
#include "window_manager.h"

class QWindow;

namespace korvanta::platform {

struct PackageInfo {
  std::string version;
  std::string buildNumber;
  std::string buildSignature;
  std::string packageName;
  std::optional<std::string> installerStore;
};

// The running-instance guard, keyed by an instance name.
class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // True when this process is the first instance; then `onSecondStart` receives the arguments of
  // every later start. False when another instance runs: the arguments were handed to it.
  virtual bool claim(const std::vector<std::string>& arguments,
                     std::function<void(const std::vector<std::string>&)> onSecondStart) = 0;
};

// The services the host offers the application module. The module owns this interface and the
// host implements it, so the module needs nothing of the host. The host makes them before the
// module starts and keeps them for the life of the process; the service worker reaches them
// through the pointer it is handed, so every operation may be called from either side's thread,
// except the display's services (window manager, wake lock), which belong to the UI side.
class PlatformPlugins {
 public:
  virtual ~PlatformPlugins() = default;

  virtual PackageInfo packageInfo() const = 0;
  // The device-information record (a map; keys the platform does not know are absent).
  virtual nlohmann::ordered_json deviceInfo() const = 0;
  virtual std::string operatingSystemVersion() const = 0;
  // Ends the process and starts the player again with the same arguments.
  virtual void restartApplication() = 0;
  virtual SingleInstance& singleInstance() = 0;
  // The host's top-level window (null for a host without a screen).
  virtual QWindow* window() const = 0;
  // The window manager of that window (null for a host without a screen). UI side only.
  virtual WindowManager* windowManager() = 0;
  // UI side only.
  virtual WakeLock& wakeLock() = 0;
  // The web engine's render processes (null where the platform cannot watch them). UI side only.
  virtual WebRenderProcesses* webRenderProcesses() { return nullptr; }
};

}  // namespace korvanta::platform

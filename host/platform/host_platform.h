#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/platform/platform_plugins.h"
#include "host/platform/host_window_manager.h"
#include "host/platform/local_single_instance.h"
#include "host/platform/proc_render_processes.h"
#include "host/platform/screen_wake_lock.h"

namespace korvanta::platform {

// The platform services of a Linux host. Works without a window too (the headless service
// passes none). Every operation may be called from the service worker's thread: what needs the
// main thread is posted to it.
class HostPlatform final : public PlatformPlugins {
 public:
  // The name under which instances of the player find each other.
  static constexpr const char* kInstanceName = "instance_korvanta_player";

  // `arguments` is the process's original command line (program first); a restart starts it
  // again. Make it on the main thread, after the Qt application object and its name/version.
  explicit HostPlatform(std::vector<std::string> arguments, QWindow* window = nullptr);
  ~HostPlatform() override;

  PackageInfo packageInfo() const override { return packageInfo_; }
  nlohmann::ordered_json deviceInfo() const override;
  std::string operatingSystemVersion() const override { return operatingSystemVersion_; }
  // Ends the host's loop; the host then starts itself again (see restartRequested()).
  void restartApplication() override;
  SingleInstance& singleInstance() override { return singleInstance_; }
  QWindow* window() const override { return window_; }
  WindowManager* windowManager() override { return windowManager_.get(); }
  WakeLock& wakeLock() override { return wakeLock_; }
  WebRenderProcesses* webRenderProcesses() override { return &renderProcesses_; }

  // Main thread, once the loop has ended: whether restartApplication() ended it.
  bool restartRequested() const { return restartRequested_; }
  // Main thread: lets a new process claim the instance name.
  void releaseSingleInstance() { singleInstance_.release(); }
  const std::vector<std::string>& arguments() const { return arguments_; }

 private:
  void bringToFront();

  const std::vector<std::string> arguments_;
  QWindow* const window_;
  const PackageInfo packageInfo_;
  const std::string operatingSystemVersion_;
  // Read once: the files it comes from do not change while the player runs.
  const nlohmann::ordered_json deviceInfo_;
  LocalSingleInstance singleInstance_;
  const std::unique_ptr<HostWindowManager> windowManager_;  // null without a window
  ScreenWakeLock wakeLock_;
  ProcRenderProcesses renderProcesses_;
  bool restartRequested_ = false;  // main thread only
};

// Replaces the process with a new start of this executable with `arguments` (program first).
// Returns only when that fails, with the reason.
std::string restartProcess(const std::vector<std::string>& arguments);

// Process environment that must be in place before Qt starts.
void prepareProcessEnvironment();

}  // namespace korvanta::platform

#pragma once

#include <cstdint>
#include <memory>

#include "platform/wake_lock.h"
#include "platform/window_manager.h"

namespace korvanta {

class WindowActions;

// What the UI root does with its window, made with the platform's services when the root is
// created and destroyed with it:
//
//   windowControl_ = std::make_unique<WindowControl>(platform.windowManager(), platform.wakeLock());
//   windowControl_->enterFullScreen();
//
// While it lives a WindowActions listens to the window manager (leaves full screen when the
// window loses the activation, returns on maximise). UI side only; both services must outlive it.
class WindowControl {
 public:
  // `windowManager` may be null (a host without a screen): then only the wake lock is used.
  WindowControl(platform::WindowManager* windowManager, platform::WakeLock& wakeLock);
  ~WindowControl();
  WindowControl(const WindowControl&) = delete;
  WindowControl& operator=(const WindowControl&) = delete;

  // Keeps the display awake and puts the window into full screen, both at once (before the
  // window is first shown, it is then shown full screen).
  void enterFullScreen();

  // Null without a window manager.
  const WindowActions* actions() const { return actions_.get(); }

 private:
  platform::WindowManager* windowManager_;
  platform::WakeLock& wakeLock_;
  std::unique_ptr<WindowActions> actions_;
};

}  // namespace korvanta

#pragma once

#include <cstdint>
#include <memory>

#include "platform/wake_lock.h"
#include "platform/window_manager.h"

namespace korvanta {

class Timer;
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
  static constexpr int64_t kFullScreenDelayMs = 1000;

  // `windowManager` may be null (a host without a screen): then only the wake lock is used.
  WindowControl(platform::WindowManager* windowManager, platform::WakeLock& wakeLock);
  ~WindowControl();
  WindowControl(const WindowControl&) = delete;
  WindowControl& operator=(const WindowControl&) = delete;

  // Keeps the display awake at once and puts the window into full screen 1 s later on the side's
  // clock (a second call restarts that second).
  void enterFullScreen();

  // Null without a window manager.
  const WindowActions* actions() const { return actions_.get(); }

 private:
  platform::WindowManager* windowManager_;
  platform::WakeLock& wakeLock_;
  std::unique_ptr<WindowActions> actions_;
  std::shared_ptr<Timer> fullScreenTimer_;
};

}  // namespace korvanta

#include "views/screen/window_control.h"

#include "views/screen/window_actions.h"

namespace korvanta {

WindowControl::WindowControl(platform::WindowManager* windowManager, platform::WakeLock& wakeLock)
    : windowManager_(windowManager), wakeLock_(wakeLock) {
  if (!windowManager_) return;
  actions_ = std::make_unique<WindowActions>(*windowManager_);
  windowManager_->addListener(actions_.get());
}

WindowControl::~WindowControl() {
  if (windowManager_) windowManager_->removeListener(actions_.get());
}

void WindowControl::enterFullScreen() {
  wakeLock_.enable();
  if (!windowManager_) return;
  // With the first frame: the window is then shown at its full size from the start, and no
  // frame is drawn twice, once small and once large.
  windowManager_->enterFullScreen();
}

}  // namespace korvanta

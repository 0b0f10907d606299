#include "views/screen/window_control.h"

#include "runtime/clock.h"
#include "runtime/side.h"
#include "views/screen/window_actions.h"

namespace korvanta {

WindowControl::WindowControl(platform::WindowManager* windowManager, platform::WakeLock& wakeLock)
    : windowManager_(windowManager), wakeLock_(wakeLock) {
  if (!windowManager_) return;
  actions_ = std::make_unique<WindowActions>(*windowManager_);
  windowManager_->addListener(actions_.get());
}

WindowControl::~WindowControl() {
  if (fullScreenTimer_) fullScreenTimer_->cancel();
  if (windowManager_) windowManager_->removeListener(actions_.get());
}

void WindowControl::enterFullScreen() {
  wakeLock_.enable();
  if (!windowManager_) return;
  if (fullScreenTimer_) fullScreenTimer_->cancel();
  fullScreenTimer_ = Side::current().clock().singleShot(kFullScreenDelayMs,
                                                        [windowManager = windowManager_] { windowManager->enterFullScreen(); });
}

}  // namespace korvanta

#include "views/screen/window_actions.h"

#include <QPointer>
#include <iostream>

#include "runtime/task.h"
#include "runtime/wait.h"

namespace korvanta {

WindowActions::WindowActions(platform::WindowManager& windowManager, QObject* parent)
    : QObject(parent), windowManager_(windowManager) {}

void WindowActions::onWindowBlur() {
  std::cout << "Windows Event: onWindowBlur" << std::endl;
  if (!windowManager_.isFullScreen()) return;
  leftFullScreen_ = true;
  windowManager_.leaveFullScreen();
}

void WindowActions::onWindowMaximize() { spawn(returnToFullScreen()); }

QCoro::Task<> WindowActions::returnToFullScreen() {
  QPointer<WindowActions> self(this);
  co_await sleepFor(kMaximizeDelayMs);
  if (!self) co_return;  // the root went away meanwhile
  // Read only now: a loss of activation during the wait counts.
  if (!leftFullScreen_) windowManager_.enterFullScreen();
  leftFullScreen_ = false;
}

}  // namespace korvanta

#include "host/platform/host_window_manager.h"

#include <QScreen>
#include <QWindow>
#include <algorithm>

namespace korvanta::platform {

HostWindowManager::HostWindowManager(QWindow& window) : window_(window), wasActive_(window.isActive()) {
  connect(&window_, &QWindow::activeChanged, this, [this] {
    const bool active = window_.isActive();
    const bool lost = wasActive_ && !active;
    wasActive_ = active;
    if (lost) notify(&WindowListener::onWindowBlur);
  });
  // Emitted only on a change; a full-screen window that is also maximised counts as full screen.
  connect(&window_, &QWindow::windowStateChanged, this, [this](Qt::WindowState state) {
    if (state == Qt::WindowMaximized) notify(&WindowListener::onWindowMaximize);
  });
}

void HostWindowManager::addListener(WindowListener* listener) {
  if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) {
    listeners_.push_back(listener);
  }
}

void HostWindowManager::removeListener(WindowListener* listener) { std::erase(listeners_, listener); }

bool HostWindowManager::isFullScreen() const { return window_.windowStates().testFlag(Qt::WindowFullScreen); }

void HostWindowManager::enterFullScreen() {
  if (!isFullScreen()) normalGeometry_ = window_.geometry();
  window_.setWindowStates(Qt::WindowFullScreen);
  // A window manager would give the window the screen's geometry in answer to the state; without
  // one nobody does, so the window takes it itself (the same geometry, so no harm where one runs).
  if (const QScreen* screen = window_.screen(); screen && window_.geometry() != screen->geometry()) {
    window_.setGeometry(screen->geometry());
  }
  if (!window_.isVisible()) return;
  window_.raise();
  window_.requestActivate();
}

void HostWindowManager::leaveFullScreen() {
  if (!isFullScreen()) return;
  window_.setWindowStates(window_.windowStates() & ~Qt::WindowFullScreen);
  if (normalGeometry_.isValid()) window_.setGeometry(normalGeometry_);
}

void HostWindowManager::close() { window_.close(); }

void HostWindowManager::notify(void (WindowListener::*notification)()) {
  // A listener may remove itself (or another) while notified.
  const auto listeners = listeners_;
  for (WindowListener* listener : listeners) {
    if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) (listener->*notification)();
  }
}

}  // namespace korvanta::platform

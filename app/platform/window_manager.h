#pragma once

namespace korvanta::platform {

// What the window manager tells about the player's window. Every notification has a default that
// does nothing, so a listener names only the ones it acts on.
class WindowListener {
 public:
  virtual ~WindowListener() = default;
  // The window lost the activation: another window now takes the keyboard.
  virtual void onWindowBlur() {}
  // The window's state became maximised.
  virtual void onWindowMaximize() {}
};

// The player's top-level window as the window manager sees it. Used on the UI side's thread only
// (the window's thread); listeners are notified there.
class WindowManager {
 public:
  virtual ~WindowManager() = default;

  // A listener is not owned; it must be removed before it is destroyed. Adding one twice has no
  // further effect.
  virtual void addListener(WindowListener* listener) = 0;
  virtual void removeListener(WindowListener* listener) = 0;

  virtual bool isFullScreen() const = 0;
  // Full screen covers the whole screen, also where no window manager runs.
  virtual void enterFullScreen() = 0;
  // Back to the size and place the window had before it entered full screen.
  virtual void leaveFullScreen() = 0;
  virtual void close() = 0;
};

}  // namespace korvanta::platform

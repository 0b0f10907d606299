#pragma once

namespace korvanta::platform {

// Keeps the display awake (no screen saver, no power saving) while enabled. Used on the UI side's
// thread only. Enabling an enabled lock or disabling a disabled one changes nothing; a platform
// that cannot keep its display awake says so once and otherwise does nothing.
class WakeLock {
 public:
  virtual ~WakeLock() = default;
  virtual void enable() = 0;
  virtual void disable() = 0;
};

}  // namespace korvanta::platform

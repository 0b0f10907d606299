#pragma once

#include <QCoroTask>
#include <cstdint>
#include <QObject>

#include "platform/window_manager.h"

namespace korvanta {

// Lets another application be used while the player is in the background: losing the
// activation takes the window out of full screen, and maximising it later brings it back, except
// for the first maximise after such a loss (the window then stays maximised; a further one
// returns to full screen).
//
// A notification's work runs on the UI side; the maximise waits 500 ms on the side's clock and
// does nothing once this object is gone. Not registered by itself: see WindowControl.
class WindowActions final : public QObject, public platform::WindowListener {
  Q_OBJECT

 public:
  static constexpr int64_t kMaximizeDelayMs = 500;

  // `windowManager` must outlive this object.
  explicit WindowActions(platform::WindowManager& windowManager, QObject* parent = nullptr);

  // True from a loss of activation that left full screen until the next maximise has been
  // handled.
  bool leftFullScreen() const { return leftFullScreen_; }

  // Writes "Windows Event: onWindowBlur" to standard output; leaves full screen if in it.
  void onWindowBlur() override;
  // After 500 ms: full screen unless the window left it on a loss of activation.
  void onWindowMaximize() override;

 private:
  QCoro::Task<> returnToFullScreen();

  platform::WindowManager& windowManager_;
  bool leftFullScreen_ = false;
};

}  // namespace korvanta

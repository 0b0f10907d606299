#pragma once

#include <QObject>
#include <QRect>
#include <vector>

#include "app/platform/window_manager.h"

class QWindow;

namespace korvanta::platform {

// The window manager over the host's QWindow. Full screen covers the window's screen also where
// no window manager runs to honour the request (an X session holding only the player, plain
// Xvfb): the window then takes the screen's geometry itself. Notifications come from the
// window's own signals: loss of activation is a blur, a state that becomes maximised a maximise.
class HostWindowManager final : public QObject, public WindowManager {
  Q_OBJECT

 public:
  // `window` must outlive this object; main thread only.
  explicit HostWindowManager(QWindow& window);

  void addListener(WindowListener* listener) override;
  void removeListener(WindowListener* listener) override;
  bool isFullScreen() const override;
  // A hidden window only takes the state and the geometry: it is shown full screen when shown.
  void enterFullScreen() override;
  void leaveFullScreen() override;
  void close() override;

 private:
  void notify(void (WindowListener::*notification)());

  QWindow& window_;
  std::vector<WindowListener*> listeners_;
  QRect normalGeometry_;  // where the window was before full screen
  bool wasActive_;
};

}  // namespace korvanta::platform

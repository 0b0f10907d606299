#pragma once

#include <QQuickWindow>
#include <functional>
#include <vector>

namespace korvanta::host {

// The player's top-level window: title "player" at (10, 10), 1280 x 720 logical pixels (Qt
// scales them to the screen's DPI). It stays hidden until the application has placed its first
// view into the content item, so no empty frame is ever shown.
class HostWindow final : public QQuickWindow {
  Q_OBJECT
 public:
  HostWindow();

  // Asks the render thread for a frame and runs `answered` on this thread once one has been
  // swapped: a render thread that hangs never answers. A window that is not exposed draws
  // nothing, and answers at once.
  void pingRender(std::function<void()> answered);

 signals:
  // The scene graph could not be set up (no usable graphics); the window cannot render.
  void renderingFailed(const QString& message);

 private:
  void showOnFirstView();

  QMetaObject::Connection firstView_;
  std::vector<std::function<void()>> renderPings_;
};

}  // namespace korvanta::host

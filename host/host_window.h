#pragma once

#include <QQuickWindow>

namespace korvanta::host {

// The player's top-level window: title "player" at (10, 10), 1280 x 720 logical pixels (Qt
// scales them to the screen's DPI). It stays hidden until the application has placed its first
// view into the content item, so no empty frame is ever shown.
class HostWindow final : public QQuickWindow {
  Q_OBJECT
 public:
  HostWindow();

 signals:
  // The scene graph could not be set up (no usable graphics); the window cannot render.
  void renderingFailed(const QString& message);

 private:
  void showOnFirstView();

  QMetaObject::Connection firstView_;
};

}  // namespace korvanta::host

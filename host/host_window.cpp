#include "host/host_window.h"

#include <QQuickItem>
#include <utility>

namespace korvanta::host {

HostWindow::HostWindow() {
  setTitle(QStringLiteral("player"));
  setGeometry(10, 10, 1280, 720);
  setColor(Qt::black);

  // Handled here, so that a failure ends the player with a message instead of an abort.
  connect(this, &QQuickWindow::sceneGraphError, this,
          [this](QQuickWindow::SceneGraphError, const QString& message) { emit renderingFailed(message); });

  firstView_ = connect(contentItem(), &QQuickItem::childrenChanged, this, [this] { showOnFirstView(); });
  // Emitted on the render thread, queued here.
  connect(this, &QQuickWindow::frameSwapped, this, [this] {
    for (const auto& answered : std::exchange(renderPings_, {})) answered();
  }, Qt::QueuedConnection);
}

void HostWindow::pingRender(std::function<void()> answered) {
  if (!isExposed()) {
    answered();
    return;
  }
  renderPings_.push_back(std::move(answered));
  update();
}

void HostWindow::showOnFirstView() {
  if (contentItem()->childItems().isEmpty()) return;
  disconnect(firstView_);
  // Not show(): that would reset a full-screen state given to the window before.
  setVisible(true);
}

}  // namespace korvanta::host

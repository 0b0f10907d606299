/*
 * Shows QML scenes in a real window and reads the picture back for colour checks. The constructor
 * opens a black window and waits for its exposure, load() places a scene in it, and grab() handles
 * pending events before taking the image.
 */
#include "display_support/display_window.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlComponent>
#include <cstdlib>

namespace korvanta::testing {

DisplayWindow::DisplayWindow(int width, int height)
    : engine_(std::make_unique<QQmlEngine>()), window_(std::make_unique<QQuickWindow>()) {
  engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));
  window_->setColor(Qt::black);
  window_->resize(width, height);
  window_->show();
  waitUntil([this] { return window_->isExposed(); });
}

DisplayWindow::~DisplayWindow() {
  // Items go before the engine that made them.
  const auto children = window_->contentItem()->childItems();
  // The loop runs over a copy of the list, because deleting an item removes it from its parent's
  // children.
  for (QQuickItem* child : children) delete child;
  window_.reset();
}

QQuickItem* DisplayWindow::load(const QByteArray& qml, const QVariantMap& properties) {
  QQmlComponent component(engine_.get());
  component.setData(qml, QUrl(QStringLiteral("qrc:/test/Scene.qml")));
  QObject* made = component.createWithInitialProperties(properties);
  auto* item = qobject_cast<QQuickItem*>(made);
  if (!item) {
    delete made;
    ADD_FAILURE() << "cannot load the scene: " << component.errorString().toStdString();
    return nullptr;
  }
  // The parent item makes the scene visible in the window; the QObject parent owns it.
  item->setParentItem(window_->contentItem());
  item->setParent(window_->contentItem());
  item->setSize(window_->size());
  return item;
}

QImage DisplayWindow::grab() {
  QCoreApplication::processEvents();
  return window_->grabWindow();
}

void DisplayWindow::spin(int ms) {
  // The condition is never true, so the wait lasts the full time.
  waitUntil([] { return false; }, ms);
}

// The tolerance is inclusive and applies to each channel separately; alpha is ignored.
bool nearColor(const QColor& actual, const QColor& expected, int tolerance) {
  return std::abs(actual.red() - expected.red()) <= tolerance &&
         std::abs(actual.green() - expected.green()) <= tolerance &&
         std::abs(actual.blue() - expected.blue()) <= tolerance;
}

}  // namespace korvanta::testing

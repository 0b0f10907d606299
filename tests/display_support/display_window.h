#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "support/wait.h"

namespace korvanta::testing {

// A shown window (1280 x 720 unless told) with a QML engine that imports the display module;
// what a test loads fills the window, and what the window shows is read back as pixels.
class DisplayWindow {
 public:
  explicit DisplayWindow(int width = 1280, int height = 720);
  ~DisplayWindow();

  QQuickWindow& window() { return *window_; }
  QQmlEngine& engine() { return *engine_; }

  // Creates the component `qml` (its text; it imports what it uses) with `properties`, fills the
  // window with it and returns it; the window owns it. Fails the test when it cannot be made.
  QQuickItem* load(const QByteArray& qml, const QVariantMap& properties = {});

  // Renders a frame and reads it back.
  QImage grab();
  QColor pixel(int x, int y) { return grab().pixelColor(x, y); }

  // Runs the event loop until `done` holds or `timeoutMs` of real time passed; whether it held.
  static bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    return testing::waitUntil(done, timeoutMs);
  }
  // Runs the event loop for `ms` of real time (for the toolkit's own animations).
  static void spin(int ms);

 private:
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickWindow> window_;
};

// Whether two colours differ by at most `tolerance` in every channel (rendering rounds).
bool nearColor(const QColor& actual, const QColor& expected, int tolerance = 6);

}  // namespace korvanta::testing

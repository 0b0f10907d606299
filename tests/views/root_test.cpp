#include <gtest/gtest.h>

#include "display_support/display_window.h"

namespace korvanta::testing {
namespace {

TEST(WaitingScreen, FillsTheBoxWithItsGradient) {
  DisplayWindow display;
  ASSERT_TRUE(display.load("import QtQuick\nimport Korvanta.Display\nWaitingScreen {}"));
  // Before the first frame the pixel may still be black. The gradient's first colour has blue 58,
  // far beyond the tolerance of 2, so the wait ends once it is drawn.
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return !nearColor(display.pixel(2, 2), Qt::black, 2); }));
  // The top-left corner is the gradient's first colour, the bottom-right its last.
  EXPECT_TRUE(nearColor(display.pixel(2, 2), QColor("#0b1d3a"), 12)) << display.pixel(2, 2).name().toStdString();
  EXPECT_TRUE(nearColor(display.pixel(1277, 717), QColor("#0d6166"), 12)) << display.pixel(1277, 717).name().toStdString();
}

}  // namespace
}  // namespace korvanta::testing

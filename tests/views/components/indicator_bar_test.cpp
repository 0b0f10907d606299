#include <gtest/gtest.h>

#include <QQuickItem>
#include <QVariant>
#include <algorithm>
#include <functional>
#include <vector>

#include "blocs/indicate_connection_cubit.h"
#include "blocs/indicate_content_cubit.h"
#include "blocs/indicate_download_cubit.h"
#include "blocs/indicate_notification_cubit.h"
#include "display_support/display_window.h"
#include "support/virtual_side.h"

namespace korvanta::testing {
namespace {

const QColor kBackground("#404040");
constexpr int kSlot = 30;
constexpr int kLeft = 3;
constexpr int kTop = 720 - 3 - kSlot;

// Whether a pixel is clearly lighter than the background: the white ink of a sign, at any
// point of its pulse.
constexpr int kInkLight = 45;
bool isInk(const QColor& color) { return color.red() - kBackground.red() > kInkLight; }

// The ink of one slot (0 = the left-most), as a mask: the pixels lighter than the background by
// at least half the slot's strongest light, so that a glyph gives the same mask at any point of
// its pulse. An empty slot has none.
std::vector<bool> slotInk(const QImage& image, int slot) {
  std::vector<int> light;
  for (int y = kTop; y < kTop + kSlot; ++y) {
    for (int x = kLeft + slot * kSlot; x < kLeft + (slot + 1) * kSlot; ++x) {
      light.push_back(image.pixelColor(x, y).red() - kBackground.red());
    }
  }
  const int strongest = *std::max_element(light.begin(), light.end());
  std::vector<bool> mask;
  for (int value : light) mask.push_back(strongest > kInkLight && 2 * value >= strongest);
  return mask;
}

int inkCount(const std::vector<bool>& mask) { return static_cast<int>(std::count(mask.begin(), mask.end(), true)); }

// Shared ink over all ink of two masks: near 1 for the same glyph, whatever its opacity.
double sameShape(const std::vector<bool>& a, const std::vector<bool>& b) {
  int both = 0;
  int either = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    both += a[i] && b[i];
    either += a[i] || b[i];
  }
  return either == 0 ? 0.0 : static_cast<double>(both) / either;
}

// The bar alone on a grey window, fed by holders that the test drives, in virtual time.
class IndicatorBar : public ::testing::Test {
 protected:
  IndicatorBar() {
    display.window().setColor(kBackground);
    bar = display.load("import QtQuick\nimport Korvanta.Display\nIndicatorBar {}",
                       {{"connection", QVariant::fromValue(&connection)},
                        {"notification", QVariant::fromValue(&notification)},
                        {"content", QVariant::fromValue(&content)},
                        {"download", QVariant::fromValue(&download)}});
    if (bar) row = bar->findChild<QQuickItem*>("indicatorRow");
  }

  void SetUp() override { ASSERT_NE(row, nullptr); }

  // A frame drawn after the holders' last change has reached the scene.
  QImage settled() {
    DisplayWindow::spin(150);
    return display.grab();
  }

  int countIn(const QImage& image, const std::function<bool(int x, int y)>& where, bool (*what)(const QColor&)) {
    int count = 0;
    for (int y = kTop - 5; y < 720; ++y) {
      for (int x = 0; x < 200; ++x) count += where(x, y) && what(image.pixelColor(x, y));
    }
    return count;
  }

  void setConnected(bool connected) { connection.show({{"type", 1}, {"connected", connected}}); }

  VirtualSide side;
  IndicateConnectionCubit connection;
  IndicateNotificationCubit notification;
  IndicateContentCubit content;
  IndicateDownloadCubit download;
  DisplayWindow display;  // after the holders, so that its items go before them
  QQuickItem* bar = nullptr;
  QQuickItem* row = nullptr;
};

TEST_F(IndicatorBar, ShowsNothingAtStart) {
  const QImage image = settled();
  EXPECT_EQ(row->width(), 0);
  const auto differs = [](const QColor& color) { return !nearColor(color, kBackground, 2); };
  EXPECT_EQ(countIn(image, [](int, int) { return true; }, differs), 0);
}

TEST_F(IndicatorBar, WirelessSignComesBeforeTheCommandSign) {
  setConnected(false);
  const QImage wirelessAlone = settled();
  const auto wireless = slotInk(wirelessAlone, 0);
  EXPECT_GT(inkCount(wireless), 30);
  EXPECT_EQ(inkCount(slotInk(wirelessAlone, 1)), 0);
  // The dark shadow shows around the glyph on a lighter background (faint: the pulse dims it
  // with the glyph).
  const auto shadow = [](const QColor& color) { return kBackground.red() - color.red() > 5; };
  EXPECT_GT(countIn(wirelessAlone, [](int x, int) { return x < kLeft + kSlot + 3; }, shadow), 10);

  notification.show();
  const QImage both = settled();
  EXPECT_EQ(row->width(), 2 * kSlot);

  setConnected(true);
  const QImage boltAlone = settled();
  const auto bolt = slotInk(boltAlone, 0);
  EXPECT_GT(inkCount(bolt), 30);
  EXPECT_EQ(inkCount(slotInk(boltAlone, 1)), 0);

  EXPECT_LT(sameShape(wireless, bolt), 0.5) << "the two signs must differ";
  EXPECT_GT(sameShape(slotInk(both, 0), wireless), 0.8);
  EXPECT_GT(sameShape(slotInk(both, 1), bolt), 0.8);

  // The command sign goes 5 s after the command.
  side.advance(TimedSignCubit::kShowMs);
  settled();
  EXPECT_EQ(row->width(), 0);
}

TEST_F(IndicatorBar, PulsesOnlyWhileASignIsShown) {
  int frames = 0;
  QObject::connect(&display.window(), &QQuickWindow::frameSwapped, [&frames] { ++frames; });
  // A running pulse draws a frame every 125 ms, so the screen never falls quiet for 400 ms; a loaded machine may still swap one late frame of a change, hence retries.
  const auto fallsQuiet = [&frames] {
    for (int attempt = 0; attempt < 8; ++attempt) {
      frames = 0;
      DisplayWindow::spin(400);
      if (frames == 0) return true;
    }
    return false;
  };
  settled();
  EXPECT_TRUE(fallsQuiet()) << "a screen without signs repaints nothing";

  content.show();
  QQuickItem* sign = nullptr;
  for (auto* item : row->childItems()) {
    if (item->isVisible()) sign = item;
  }
  ASSERT_NE(sign, nullptr);
  double lowest = 1.0;
  double highest = 0.0;
  frames = 0;
  for (int i = 0; i < 60; ++i) {  // one and a half periods of 2 s, on the side's clock
    side.advance(50);
    DisplayWindow::spin(50);
    lowest = std::min(lowest, sign->opacity());
    highest = std::max(highest, sign->opacity());
  }
  EXPECT_GT(frames, 10);
  // Eight steps a second draw 24 frames in these 3 s; a pulse that redraws at every swap draws
  // far more.
  EXPECT_LE(frames, 40) << "the pulse steps a few times a second";
  EXPECT_GE(lowest, 0.3 - 1e-9);
  EXPECT_LE(highest, 0.7 + 1e-9);
  // It swings (a loaded machine draws few frames, so the extremes themselves may be missed).
  EXPECT_LT(lowest, 0.45);
  EXPECT_GT(highest, 0.55);

  side.advance(TimedSignCubit::kShowMs);
  settled();
  EXPECT_TRUE(fallsQuiet()) << "the pulse stops with the sign";
}

// A sign that stays (the network is down for hours) pulses two and a half times and then holds
// at its brightest, drawing nothing more.
TEST_F(IndicatorBar, ALastingSignPulsesAFewTimesAndThenHoldsStill) {
  int frames = 0;
  QObject::connect(&display.window(), &QQuickWindow::frameSwapped, [&frames] { ++frames; });
  setConnected(false);
  settled();
  QQuickItem* sign = nullptr;
  for (auto* item : row->childItems()) {
    if (item->isVisible()) sign = item;
  }
  ASSERT_NE(sign, nullptr);
  for (int i = 0; i < 60; ++i) {  // 6 s on the side's clock
    side.advance(100);
    DisplayWindow::spin(20);
  }
  EXPECT_NEAR(sign->opacity(), 0.7, 1e-9);
  settled();
  frames = 0;
  side.advance(10000);
  DisplayWindow::spin(400);
  EXPECT_EQ(frames, 0) << "a held sign redraws nothing";
  EXPECT_NEAR(sign->opacity(), 0.7, 1e-9);
}

// The ring fills clockwise from the top: which quarters of its box hold ink at each figure.
TEST_F(IndicatorBar, DownloadRingFillsToItsFigureAndGoesWhenNegative) {
  struct Case {
    int percent;
    bool upperRight, lowerRight, lowerLeft, upperLeft;
  };
  const std::vector<Case> cases = {
      {0, false, false, false, false},
      {15, true, false, false, false},
      {45, true, true, false, false},
      {100, true, true, true, true},
  };
  const int cx = kLeft + kSlot / 2;
  const int cy = kTop + kSlot / 2;
  const auto ink = [](const QColor& color) { return isInk(color); };
  for (const auto& c : cases) {
    download.update(c.percent);
    const QImage image = settled();
    EXPECT_EQ(row->width(), kSlot) << c.percent << "%: the slot is there even when empty";
    const auto quarter = [&](bool right, bool lower) {
      return countIn(image, [&](int x, int y) {
        const bool inBox = x >= kLeft && x < kLeft + kSlot && y >= kTop && y < kTop + kSlot;
        return inBox && (right ? x > cx + 1 : x < cx - 2) && (lower ? y > cy + 1 : y < cy - 2);
      }, ink);
    };
    EXPECT_EQ(quarter(true, false) > 0, c.upperRight) << c.percent << "%";
    EXPECT_EQ(quarter(true, true) > 0, c.lowerRight) << c.percent << "%";
    EXPECT_EQ(quarter(false, true) > 0, c.lowerLeft) << c.percent << "%";
    EXPECT_EQ(quarter(false, false) > 0, c.upperLeft) << c.percent << "%";
    // Nothing outside the inner box but shadow.
    EXPECT_EQ(countIn(image, [&](int x, int y) {
      return x < kLeft + 6 || x >= kLeft + kSlot - 6 || y < kTop + 6 || y >= kTop + kSlot - 6;
    }, ink), 0) << c.percent << "%";
  }
  download.update(-1);
  const QImage gone = settled();
  EXPECT_EQ(row->width(), 0);
  EXPECT_EQ(countIn(gone, [](int, int) { return true; }, ink), 0);
}

}  // namespace
}  // namespace korvanta::testing

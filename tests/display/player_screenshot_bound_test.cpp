// Screenshots of any size asked of a running player: the reply is bounded, and so is the memory
// the player takes to make it (read from /proc, outside the player).
#include <gtest/gtest.h>

#include <QImage>
#include <QStringList>
#include <cmath>
#include <iostream>

#include <nlohmann/json.hpp>

#include "display_support/display_window.h"
#include "display_support/player_rig.h"

namespace korvanta::testing {
namespace {

// The same colour as the section's #FFFF00FF, which is written alpha first.
const QColor kMagenta(255, 0, 255);

// One plain colour covers the whole screen, so the middle pixel of a screenshot is magenta at
// whatever size or shape it was scaled to.
class PlayerScreenshotBound : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig_.valid());
    const nlohmann::ordered_json text = {
        {"id", "text"}, {"name", "Text"}, {"type", "text"},
        {"params", {{"text", ""}, {"backgroundcolor", "#FFFF00FF"}, {"duration", 0}}}};
    const nlohmann::ordered_json content = {
        {"id", "plain"},
        {"modified_time", "2025-01-01T00:00:00"},
        {"name", "Plain"},
        {"width", 1920},
        {"height", 1080},
        {"sections", {{{"id", "all"}, {"x", 0}, {"y", 0}, {"w", 1920}, {"h", 1080}, {"sources", {text}}}}}};
    rig_.serveContents(PlayerRig::alwaysShown(content));
    ASSERT_TRUE(rig_.startServer({}, "console_log_level = warning\n"));
    ASSERT_TRUE(rig_.startPlayer());
    // Waiting for the content here keeps the player's start and first drawing out of the memory
    // growth measured later.
    ASSERT_TRUE(PlayerRig::screenShows(640, 360, kMagenta, 60000)) << "the content never showed";
  }

  PlayerRig rig_;
};

TEST_F(PlayerScreenshotBound, EveryRequestIsAnsweredWithinTheBoundAndItsMemory) {
  // The window fills the screen: a reply holds at most four times its pixels.
  const QSize window = PlayerRig::screen().size();
  ASSERT_LE(window.width() * 2, 8192) << "the cases assume a screen of at most 4096 pixels across";
  const QSize twice = window * 2;
  // The side of a square with four times the window's pixels, rounded down to stay within the
  // bound: for 1280 x 720 that is the root of 3686400, so 1920.
  const int square = static_cast<int>(std::floor(std::sqrt(4.0 * window.width() * window.height())));
  struct Case {
    QStringList options;
    QSize expected;
    bool bounded;
  };
  // On a 1280 x 720 screen, 640 gives 640 x 360 unbounded, and the larger --max values stop at
  // 2560 x 1440. 46341 squared is 2147488281, just past a signed 32-bit integer, so a pixel count
  // held in one would overflow.
  const std::vector<Case> cases = {
      {{"--max", "640"}, {640, 640 * window.height() / window.width()}, false},
      {{"--max", "20000"}, twice, true},
      {{"--width", "20000", "--height", "20000"}, {square, square}, true},
      {{"--width", "46341", "--height", "46341"}, {square, square}, true},
      {{"--max", "100000"}, twice, true},
  };
  int shot = 0;
  for (const auto& test : cases) {
    const std::string name = test.options.join(' ').toStdString();
    SCOPED_TRACE(name);
    const int64_t resident = rig_.memoryKb("VmRSS");
    // VmHWM only rises until it is reset; without this, a case would be charged with the peak of
    // the start or of an earlier case.
    ASSERT_TRUE(rig_.resetPeakMemory());
    // The log runs on across the cases, so each one compares against its own starting count.
    const qsizetype linesBefore = rig_.log().count("scaled down to");
    const QString file = rig_.homePath(QStringLiteral("shot-%1.jpg").arg(++shot));
    ASSERT_EQ(rig_.ctl(QStringList{"screenshot", file} + test.options), 0);
    const int64_t peak = rig_.memoryKb("VmHWM");
    const QImage image(file, "JPEG");
    ASSERT_FALSE(image.isNull()) << "no JPEG written";
    EXPECT_EQ(image.size(), test.expected);
    EXPECT_TRUE(nearColor(image.pixelColor(image.width() / 2, image.height() / 2), kMagenta, 16));
    std::cout << "SCREENSHOT " << name << ": " << image.width() << "x" << image.height() << ", peak "
              << peak / 1024 << " MB over " << resident / 1024 << " MB resident before\n";
    ASSERT_GT(resident, 0);
    // The limit is on growth over the resident size, 262144 kB, so the player's own footprint does
    // not count.
    EXPECT_LT(peak - resident, 256 * 1024) << "the peak grew by " << (peak - resident) / 1024 << " MB";
    // The log line may arrive after the reply, hence the wait.
    EXPECT_TRUE(DisplayWindow::waitUntil([&] { return rig_.log().count("scaled down to") == linesBefore + (test.bounded ? 1 : 0); }, 2000))
        << "one line for each request scaled down";
  }
  EXPECT_EQ(rig_.player().state(), QProcess::Running);
}

}  // namespace
}  // namespace korvanta::testing

// A content of thousands of sections costs the player a bounded amount of memory: the screen
// builds the first of them and says so, read from outside the player (/proc, the X screen).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "display_support/display_window.h"
#include "display_support/player_rig.h"

namespace korvanta::testing {
namespace {

TEST(SectionBudget, AContentOfFiveThousandSectionsShowsTheFirstThousandInBoundedMemory) {
  PlayerRig rig;
  ASSERT_TRUE(rig.valid());
  // A grid of 71 x 71 cells of 27 x 15 design pixels, each a text source of its own colour.
  constexpr int kSections = 5000, kColumns = 71;
  nlohmann::ordered_json sections = nlohmann::ordered_json::array();
  for (int i = 0; i < kSections; ++i) {
    char colour[16];
    std::snprintf(colour, sizeof colour, "#FF%02X8040", i % 256);
    const nlohmann::ordered_json text = {{"id", "t" + std::to_string(i)}, {"name", "cell"}, {"type", "text"},
                                         {"params", {{"text", ""}, {"backgroundcolor", colour}, {"duration", 0}}}};
    sections.push_back({{"id", "s" + std::to_string(i)}, {"x", (i % kColumns) * 27}, {"y", (i / kColumns) * 15},
                        {"w", 27}, {"h", 15}, {"sources", {text}}});
  }
  const nlohmann::ordered_json content = {{"id", "grid"}, {"modified_time", "1"}, {"width", 1920},
                                          {"height", 1080}, {"sections", sections}};
  rig.serveContents(PlayerRig::alwaysShown(content));
  ASSERT_TRUE(rig.startServer({}, "console_log_level = error\n"));
  ASSERT_TRUE(rig.startPlayer());

  const QString line = "content \"grid\" has 5000 sections; the screen builds at most 1000 in all: only its first 1000 are shown";
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return rig.log().contains(line); }, 90000)) << "the cut was not said";
  // The first cell is drawn (green 0x80, blue 0x40); the rows past the first thousand are not.
  const auto isCell = [](const QColor& c) { return std::abs(c.green() - 0x80) < 12 && std::abs(c.blue() - 0x40) < 12; };
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return isCell(PlayerRig::screen().pixelColor(5, 4)); }, 30000))
      << PlayerRig::screen().pixelColor(5, 4).name().toStdString();
  EXPECT_FALSE(isCell(PlayerRig::screen().pixelColor(640, 600))) << "a section past the thousandth is on screen";
  EXPECT_EQ(rig.log().count(line), 1);

  // Unbounded, these 5000 sections took 0.97 GB; the thousand built take about 0.3 GB over an
  // empty screen's 0.18 GB.
  const int64_t peakKb = rig.memoryKb("VmHWM");
  std::printf("peak memory of the player: %lld MB\n", static_cast<long long>(peakKb / 1024));
  EXPECT_GT(peakKb, 0);
#if !defined(__SANITIZE_ADDRESS__)
  // A sanitized build's shadow memory and redzones about double every figure.
  EXPECT_LT(peakKb, 650 * 1024);
#endif
}

}  // namespace
}  // namespace korvanta::testing

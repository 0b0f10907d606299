// STOP_PLAYER, as an operator sends it, ends the real player in order and soon in whatever the
// screen shows: a still text, a playing video, a web page, a page's error dialog. Twenty starts
// and stops in each; the screen is read from the X server to know the state is reached.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <functional>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "display_support/display_window.h"
#include "display_support/player_rig.h"
#include "display_support/test_videos.h"

namespace korvanta::testing {
namespace {

using Json = nlohmann::ordered_json;

constexpr int kRounds = 20;
constexpr qint64 kStopLimitMs = 5000;
const QColor kTeal(0, 128, 128);
const QColor kMagenta(255, 0, 255);
// Magenta under the error dialog's half-transparent black, outside the dialog's box.
const QColor kDimmedMagenta(128, 0, 128);
constexpr int kCentreX = 320, kCentreY = 360, kWitnessX = 1100, kWitnessY = 650;

Json text(const char* id, const char* argb) {
  return {{"id", id}, {"name", id}, {"type", "text"}, {"params", {{"text", ""}, {"backgroundcolor", argb}, {"duration", 0}}}};
}
Json page(const char* id, const char* file) {
  const std::string url = std::string("{{server}}/web/") + file;
  return {{"id", id}, {"name", id}, {"type", "web"}, {"url", url}, {"params", {{"url", url}, {"duration", 0}}}};
}

struct State {
  const char* name;
  // Sources of the left half and the right half.
  std::function<Json()> left;
  Json right;
  QStringList serverArguments;
  // Whether the screen shows the state.
  std::function<bool()> shown;
};

bool showsColour(int x, int y, const QColor& colour, int tolerance = 12) {
  return nearColor(PlayerRig::screenPixel(x, y), colour, tolerance);
}

const State kStates[] = {
    {"still", [] { return Json::array({text("teal", "#FF008080")}); }, Json::array({text("magenta", "#FFFF00FF")}), {},
     [] { return showsColour(kCentreX, kCentreY, kTeal); }},
    {"video",
     [] {
       return Json::array({{{"id", "colours"}, {"source_id", "1"}, {"name", "Colours"}, {"type", "video"},
                            {"url", "{{server}}/media/colours.mp4"}, {"save_name", "colours.mp4"},
                            {"params", {{"duration", 0}}}}});
     },
     Json::array({text("magenta", "#FFFF00FF")}), {},
     [] { return secondOfColourVideo(PlayerRig::screenPixel(kCentreX, kCentreY)) >= 0; }},
    {"page", [] { return Json::array({page("teal-page", "teal.html")}); }, Json::array({text("magenta", "#FFFF00FF")}),
     {}, [] { return showsColour(kCentreX, kCentreY, kTeal); }},
    // Every load of the page fails (the server closes the connection before the body): the
    // error dialog dims the whole window.
    {"dialog", [] { return Json::array({page("gone", "gone.html")}); }, Json::array({text("magenta", "#FFFF00FF")}),
     {"--fault", "drop:/web/gone.html:0"}, [] { return showsColour(kWitnessX, kWitnessY, kDimmedMagenta, 16); }},
};

class PlayerStop : public ::testing::TestWithParam<State> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig_.valid());
    const QString root = rig_.serverRoot();
    ASSERT_TRUE(QDir(root).mkpath("media"));
    ASSERT_TRUE(QFile::copy(colourVideo(), root + "/media/colours.mp4"));
    rig_.writeServerFile("web/teal.html", R"(<!DOCTYPE html><html><body style="margin:0;background:#008080"></body></html>)");
    rig_.writeServerFile("web/gone.html", "<html><body style='background:#00ff00'>never whole</body></html>");
    const auto section = [](const char* id, int x, const Json& sources) {
      return Json{{"id", id}, {"x", x}, {"y", 0}, {"w", 640}, {"h", 720}, {"sources", sources}};
    };
    const Json content = {{"id", "stop"},
                          {"modified_time", "2025-01-01T00:00:00"},
                          {"name", "Stop"},
                          {"width", 1280},
                          {"height", 720},
                          {"sections", {section("left", 0, GetParam().left()), section("right", 640, GetParam().right)}}};
    rig_.serveContents(PlayerRig::alwaysShown(content));
    ASSERT_TRUE(rig_.startServer(GetParam().serverArguments, "console_log_level = warning\n"));
  }

  PlayerRig rig_;
};

TEST_P(PlayerStop, TwentyStopCommandsEachEndThePlayerWithinFiveSeconds) {
  qint64 longest = 0;
  for (int round = 1; round <= kRounds; ++round) {
    ASSERT_TRUE(rig_.startPlayer()) << "round " << round;
    ASSERT_TRUE(DisplayWindow::waitUntil(GetParam().shown, 60000))
        << "round " << round << ": the state never showed: "
        << PlayerRig::screenPixel(kCentreX, kCentreY).name().toStdString();
    DisplayWindow::spin(500);  // the state goes on for a moment
    QElapsedTimer took;
    took.start();
    ASSERT_EQ(rig_.ctl({"send", "STOP_PLAYER"}), 0) << "round " << round;
    const bool ended = rig_.player().waitForFinished(15000);
    const qint64 ms = took.elapsed();
    if (!ended) rig_.kill();
    ASSERT_TRUE(ended) << "round " << round << ": the player ran on for 15 s; its log:\n"
                       << rig_.log().right(4000).toStdString();
    EXPECT_LE(ms, kStopLimitMs) << "round " << round;
    EXPECT_EQ(rig_.player().exitStatus(), QProcess::NormalExit) << "round " << round;
    EXPECT_EQ(rig_.player().exitCode(), 0) << "round " << round;
    longest = std::max(longest, ms);
  }
  std::cout << GetParam().name << ": the longest of " << kRounds << " stops took " << longest << " ms" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(States, PlayerStop, ::testing::ValuesIn(kStates),
                         [](const ::testing::TestParamInfo<State>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvanta::testing

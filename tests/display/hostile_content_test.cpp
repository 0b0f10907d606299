// Contents an attacker or a careless editor could store, shown by the player under X against the
// development server: each is refused with a line while the rest of the screen keeps playing,
// which two canary sections and a fast ticker show from outside the player.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <functional>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "display_support/display_window.h"
#include "display_support/player_rig.h"

namespace korvanta::testing {
namespace {

using Json = nlohmann::ordered_json;

// The window (1280 x 720) shows a 1920 x 1080 canvas: the left third holds the ticker (top),
// which cuts between black and white every 250 ms, and the two canaries, which cut between two
// colours every 2 s; the right two thirds hold the section under test.
const QPoint kTicker(160, 90), kCanaryA(160, 360), kCanaryB(160, 600);
const QRect kHostileBox(330, 10, 940, 700);

Json colour(const std::string& argb, int durationMs) {
  return {{"type", "text"}, {"name", "colour"}, {"params", {{"text", ""}, {"backgroundcolor", argb}, {"duration", durationMs}}}};
}

Json section(const std::string& id, int x, int y, int w, int h, Json sources) {
  return {{"id", id}, {"x", x}, {"y", y}, {"w", w}, {"h", h}, {"sources", std::move(sources)},
          {"setting", {{"transition_timer", 0}}}};
}

Json richText(const std::string& text) {
  return {{"id", "hostile"}, {"type", "text"}, {"name", "Hostile text"},
          {"params", {{"html", true}, {"text", text}, {"backgroundcolor", "#FFFFFFFF"}, {"duration", 3000}}}};
}

std::string repeat(const std::string& part, int times) {
  std::string text;
  text.reserve(part.size() * static_cast<size_t>(times));
  for (int i = 0; i < times; ++i) text += part;
  return text;
}

QByteArray redPng() {
  QImage image(64, 64, QImage::Format_RGB32);
  image.fill(Qt::red);
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return buffer.data();
}

struct Hostile {
  const char* name;
  // The source under test, given the player's home (`home("x")` is a path in it).
  std::function<Json(const std::function<std::string(const char*)>& home)> source;
  // The line that must be logged, once.
  const char* line;
};

void PrintTo(const Hostile& hostile, std::ostream* out) { *out << hostile.name; }

const Hostile kHostiles[] = {
    {"DevZeroPicture", [](auto&) { return richText("<p><img src='file:///dev/zero' width=50 height=50></p>"); },
     "\"file:///dev/zero\" lies outside the content folder"},
    {"DevUrandomPicture", [](auto&) { return richText("<p><img src='file:///dev/urandom' width=50 height=50></p>"); },
     "\"file:///dev/urandom\" lies outside the content folder"},
    {"FifoInTheContentFolder",
     [](auto& home) {
       return richText("<p><img src='file://" + home("data/korvanta-player/contents/image/feed.png") + "' width=50 height=50></p>");
     },
     "feed.png\" is not a regular file"},
    {"OutsidePictureInRichText",
     [](auto& home) {
       return richText("<p><img src='file://" + home("secret.png") + "' width=300 height=300></p>");
     },
     "secret.png\" lies outside the content folder"},
    {"RemotePictureInRichText",
     [](auto&) { return richText("<p><img src='{{server}}/media/red.png' width=300 height=300></p>"); },
     "red.png\" is not a file of the content folder"},
    {"OutsidePictureInSvg",
     [](auto&) {
       return Json{{"id", "hostile"}, {"type", "image"}, {"name", "Hostile picture"},
                   {"url", "{{server}}/media/picture.svg"}, {"save_name", "picture.svg"}, {"params", {{"duration", 3000}}}};
     },
     "a reference of its SVG picture was refused: \"file://"},
    {"TableOf60000Rows",
     [](auto&) { return richText("<table>" + repeat("<tr><td>row</td><td>value</td><td>more</td></tr>", 60000) + "</table>"); },
     "its text is not shown: its text of"},
    {"NestingOf100000Tags", [](auto&) { return richText(repeat("<b>", 100000) + "deep"); },
     "its text is not shown: its text of"},
    {"NestingOf1000Tags", [](auto&) { return richText(repeat("<span>", 1000) + "deep"); },
     "its elements nest deeper than"},
    {"TenMegabytesOfParagraphs", [](auto&) { return richText(repeat("<p>Lorem ipsum dolor sit amet.</p>", 330000)); },
     "its text is not shown: its text of"},
};

// The content "id": the ticker and the canaries on the left, `sources` in the section on the right.
Json canaryScene(const std::string& id, const Json& sources) {
  return {{"id", id},
          {"modified_time", "2025-01-01T00:00:00"},
          {"name", "Canaries"},
          {"width", 1920},
          {"height", 1080},
          {"sections",
           {section("ticker", 0, 0, 480, 270, {colour("#FF000000", 250), colour("#FFFFFFFF", 250)}),
            section("canary-a", 0, 360, 480, 360, {colour("#FFFF0000", 2000), colour("#FF0000FF", 2000)}),
            section("canary-b", 0, 720, 480, 360, {colour("#FF00FF00", 2000), colour("#FFFFFF00", 2000)}),
            section("right", 480, 0, 1440, 1080, sources)}}};
}

// Waits until the ticker runs steadily: the player's first seconds (going full screen) hold the
// screen once whatever it shows.
bool waitForTheTicker() {
  const bool playing = DisplayWindow::waitUntil([] { return PlayerRig::watchPixels({kTicker}, 600)[0].changes > 0; }, 90000);
  EXPECT_TRUE(playing) << "the scene never played";
  return playing &&
         DisplayWindow::waitUntil([] { return PlayerRig::watchPixels({kTicker}, 1500)[0].longestMs < 600; }, 20000);
}

// Waits for the ticker, then watches the screen for `ms`: the ticker never stood still for a
// second, and both canaries switched.
void expectTheScreenKeepsPlaying(int ms) {
  ASSERT_TRUE(waitForTheTicker());
  const auto watches = PlayerRig::watchPixels({kTicker, kCanaryA, kCanaryB}, ms);
  EXPECT_LT(watches[0].longestMs, 1000) << "the screen stood still " << watches[0].longestMs << " ms";
  EXPECT_GE(watches[1].changes, ms / 2000 - 1);
  EXPECT_GE(watches[2].changes, ms / 2000 - 1);
  std::cerr << "longest still frame of the ticker: " << watches[0].longestMs << " ms, " << watches[0].changes
            << " changes in " << ms << " ms\n";
}

class HostileContent : public ::testing::TestWithParam<Hostile> {
 protected:
  void SetUp() override { ASSERT_TRUE(rig_.valid()); }

  std::string home(const char* relative) { return rig_.homePath(relative).toStdString(); }

  // The scene with `hostile` in its right section, after a plain filler, so that it is shown
  // again every 4 s.
  void serve(const Json& hostile) {
    rig_.serveContents(PlayerRig::alwaysShown(canaryScene("main", {colour("#FF808080", 1000), hostile})));
  }

  // How often `line` is in the player's log.
  int logged(const QString& line) { return static_cast<int>(rig_.log().count(line)); }

  PlayerRig rig_;
};

TEST_P(HostileContent, IsRefusedWithALineWhileTheScreenKeepsPlaying) {
  const Hostile& hostile = GetParam();
  ASSERT_TRUE(rig_.startServer({}, "console_log_level = error\n"));
  // A red picture outside the content folder and on the server: neither may reach the screen.
  QFile secret(rig_.homePath("secret.png"));
  ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
  secret.write(redPng());
  secret.close();
  rig_.writeServerFile("media/red.png", redPng().toStdString());
  rig_.writeServerFile("media/picture.svg",
                       R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="400" height="400">)"
                       R"(<rect width="400" height="400" fill="#ffffff"/><image width="400" height="400" xlink:href="file://)" +
                           home("secret.png") + R"("/></svg>)");
  serve(hostile.source([this](const char* relative) { return home(relative); }));
  ASSERT_TRUE(rig_.startPlayer());
  if (std::string(hostile.name) == "FifoInTheContentFolder") {
    // Made once the player has cleaned its folder after the download; the section shows the
    // text again every 4 s, so a later showing meets it.
    const QString contents = rig_.homePath("data/korvanta-player/contents/image");
    ASSERT_TRUE(waitForTheTicker());
    ASSERT_EQ(::mkfifo(QFile::encodeName(contents + "/feed.png").constData(), 0600), 0);
  }
  expectTheScreenKeepsPlaying(10000);
  const QString line = QString::fromUtf8(hostile.line);
  EXPECT_TRUE(DisplayWindow::waitUntil([&] { return logged(line) > 0; }, 10000)) << "no line with: " << hostile.line;
  // Shown again and again, refused again and again, logged once.
  EXPECT_EQ(logged(line), 1);
  EXPECT_TRUE(rig_.log().contains("source \"hostile\"")) << "the line names the source";
  // Nothing red in the section: no picture from outside or from a host.
  const QImage shown = PlayerRig::screen();
  int red = 0;
  for (int y = kHostileBox.top(); y < kHostileBox.bottom(); y += 4) {
    for (int x = kHostileBox.left(); x < kHostileBox.right(); x += 4) {
      const QColor pixel = shown.pixelColor(x, y);
      red += pixel.red() > 200 && pixel.green() < 80 && pixel.blue() < 80;
    }
  }
  EXPECT_EQ(red, 0);
  // An orderly stop still works.
  rig_.player().terminate();
  ASSERT_TRUE(rig_.player().waitForFinished(10000)) << "SIGTERM was not acted on";
  EXPECT_EQ(rig_.player().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(rig_.player().exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Contents, HostileContent, ::testing::ValuesIn(kHostiles),
                         [](const ::testing::TestParamInfo<Hostile>& info) { return std::string(info.param.name); });

// A content that nests itself, directly or through another.
class NestedCycle : public ::testing::Test {
 protected:
  PlayerRig rig_;
};

TEST_F(NestedCycle, IsRefusedWithOneLineWhileTheScreenKeepsPlaying) {
  ASSERT_TRUE(rig_.valid());
  ASSERT_TRUE(rig_.startServer({}, "console_log_level = error\n"));
  const auto nested = [](const std::string& id) {
    return Json{{"id", "nest-" + id}, {"type", "content"}, {"name", "Nested"}, {"params", {{"id", id}, {"duration", 0}}}};
  };
  // main holds the canaries and B on its right; B holds main again.
  const Json main = canaryScene("main", Json::array({nested("b")}));
  const Json b = {{"id", "b"},
                  {"width", 1920},
                  {"height", 1080},
                  {"sections", {section("b-colour", 0, 0, 480, 1080, {colour("#FF00FFFF", 0)}),
                                section("b-inner", 480, 0, 960, 1080, {nested("main")})}}};
  Json contents = PlayerRig::alwaysShown(main);
  contents["contents"].push_back(b);
  rig_.serveContents(contents);
  ASSERT_TRUE(rig_.startPlayer());
  expectTheScreenKeepsPlaying(6000);
  // B is shown inside main, from the right section's corner: its cyan strip. Main inside B is
  // not: its first canary (red or blue) would lie at x 640 to 960.
  const QImage shown = PlayerRig::screen();
  EXPECT_TRUE(nearColor(shown.pixelColor(480, 360), QColor(0, 255, 255), 20)) << shown.pixelColor(480, 360).name().toStdString();
  EXPECT_TRUE(nearColor(shown.pixelColor(800, 360), Qt::black, 20)) << shown.pixelColor(800, 360).name().toStdString();
  const QString line = "the content \"main\" is shown inside itself (main > b > main); the box stays empty";
  EXPECT_EQ(rig_.log().count(line), 1) << rig_.log().toStdString();
  rig_.stop();
}

}  // namespace
}  // namespace korvanta::testing

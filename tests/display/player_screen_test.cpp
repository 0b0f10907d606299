// The player as a screen shows it: started against the development server with the demo
// content, then again with the server gone. The screen is read back from the X server.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <optional>

#include <nlohmann/json.hpp>

#include "display_support/display_window.h"
#include "display_support/player_rig.h"
#include "display_support/test_videos.h"

namespace korvanta::testing {
namespace {

// The demo's welcome picture starts at this colour in its top-left corner; the waiting screen's
// gradient starts at another.
const QColor kWelcomeCorner("#1e3a5f");
const QColor kWaitingCorner("#0b1d3a");

class PlayerScreen : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rig_.valid()); }

  // The bundled demo set on a development server, its media drawn as the demo script draws them.
  void serveDemo() {
    QProcess copy;
    copy.start("cp", {"-r", QStringLiteral(KORVANTA_SOURCE_DIR "/demo/."), rig_.serverRoot()});
    ASSERT_TRUE(copy.waitForFinished(10000));
    QProcess media;
    media.start(rig_.serverRoot() + "/make-media", {rig_.serverRoot()});
    ASSERT_TRUE(media.waitForFinished(60000)) << "ffmpeg too slow";
    ASSERT_EQ(media.exitCode(), 0) << media.readAllStandardError().toStdString();
    ASSERT_TRUE(rig_.startServer());
  }

  // A scene whose regions tell what a screenshot must hold: the colour video on the left half, a
  // teal web page top right, a magenta text section bottom right.
  void serveScene() {
    const QString root = rig_.serverRoot();
    ASSERT_TRUE(QDir(root).mkpath("media"));
    ASSERT_TRUE(QFile::copy(colourVideo(), root + "/media/colours.mp4"));
    rig_.writeServerFile("web/teal.html", R"(<!DOCTYPE html><html><body style="margin:0;background:#008080"></body></html>)");
    const nlohmann::ordered_json video = {{"id", "colours"},       {"source_id", "1"},
                                          {"name", "Colours"},     {"type", "video"},
                                          {"url", "{{server}}/media/colours.mp4"},
                                          {"save_name", "colours.mp4"}, {"params", {{"duration", 0}}}};
    const nlohmann::ordered_json page = {{"id", "page"}, {"name", "Page"}, {"type", "web"},
                                         {"url", "{{server}}/web/teal.html"},
                                         {"params", {{"url", "{{server}}/web/teal.html"}, {"duration", 0}}}};
    const nlohmann::ordered_json text = {
        {"id", "text"}, {"name", "Text"}, {"type", "text"},
        {"params", {{"text", ""}, {"backgroundcolor", "#FFFF00FF"}, {"duration", 0}}}};
    const auto section = [](const char* id, int x, int y, int w, int h, const nlohmann::ordered_json& source) {
      return nlohmann::ordered_json{{"id", id}, {"x", x}, {"y", y}, {"w", w}, {"h", h}, {"sources", {source}}};
    };
    const nlohmann::ordered_json scene = {
        {"id", "scene"},
        {"modified_time", "2025-01-01T00:00:00"},
        {"name", "Screenshot scene"},
        {"width", 1920},
        {"height", 1080},
        {"sections",
         {section("left", 0, 0, 960, 1080, video), section("top-right", 960, 0, 960, 540, page),
          section("bottom-right", 960, 540, 960, 540, text)}}};
    rig_.serveContents(PlayerRig::alwaysShown(scene), {{"device_name", "Screenshot screen"}}, "contents/scene.json");
    ASSERT_TRUE(rig_.startServer());
  }

  void startPlayer() { ASSERT_TRUE(rig_.startPlayer()); }
  void stop() { rig_.stop(); }
  int ctl(const QStringList& command) { return rig_.ctl(command); }
  void startCtl(QProcess& process, const QStringList& command) { rig_.startCtl(process, command); }
  static int ctlResult(QProcess& process) { return PlayerRig::ctlResult(process); }
  static QImage screen() { return PlayerRig::screen(); }
  bool screenShows(const QColor& corner, int timeoutMs) { return PlayerRig::screenShows(8, 8, corner, timeoutMs); }
  QString shotPath(const QString& name) { return rig_.homePath(name); }

  PlayerRig rig_;
};

TEST_F(PlayerScreen, PlaysTheDemoAndAgainOfflineAfterARestart) {
  serveDemo();
  startPlayer();
  ASSERT_TRUE(screenShows(kWaitingCorner, 20000)) << "the waiting screen never showed";
  ASSERT_TRUE(screenShows(kWelcomeCorner, 60000)) << "the demo's first picture never showed";
  // The left section is two thirds of the screen: the picture ends there.
  const QImage shown = screen();
  EXPECT_FALSE(nearColor(shown.pixelColor(900, 8), kWelcomeCorner, 10));
  stop();

  rig_.stopServer();  // the server is gone: nothing answers on its port
  startPlayer();
  EXPECT_TRUE(screenShows(kWelcomeCorner, 5000)) << "the stored content did not come back offline";
}

TEST_F(PlayerScreen, AScreenshotCommandReturnsTheScreenScaledAsAJpeg) {
  serveDemo();
  startPlayer();
  ASSERT_TRUE(screenShows(kWelcomeCorner, 60000)) << "the demo's first picture never showed";
  const QString shot = shotPath("shot.jpg");
  ASSERT_EQ(ctl({"screenshot", shot, "--max", "640"}), 0);
  const QImage image(shot, "JPEG");
  ASSERT_FALSE(image.isNull()) << "no JPEG written";
  EXPECT_EQ(image.size(), QSize(640, 360));
  // The screen at half its size: the welcome picture in the corner.
  EXPECT_TRUE(nearColor(image.pixelColor(4, 4), kWelcomeCorner, 16)) << image.pixelColor(4, 4).name().toStdString();
}

TEST_F(PlayerScreen, ScreenshotsHoldThePlayingVideoAndThePageAndEachGoesToItsOwnRequester) {
  serveScene();
  startPlayer();
  const QColor teal(0, 128, 128), magenta(255, 0, 255);
  ASSERT_TRUE(DisplayWindow::waitUntil(
      [&] {
        const QImage shown = screen();
        return nearColor(shown.pixelColor(960, 180), teal, 10) && nearColor(shown.pixelColor(960, 540), magenta, 10) &&
               secondOfColourVideo(shown.pixelColor(320, 360)) >= 0;
      },
      90000))
      << "the scene never showed: the page " << screen().pixelColor(960, 180).name().toStdString() << ", the text "
      << screen().pixelColor(960, 540).name().toStdString() << ", the video "
      << screen().pixelColor(320, 360).name().toStdString();

  // Two requesters waiting at once, each on its own reply topic for its own size. The second
  // leaves after the command hand-over: messages closer together come down to the last one.
  const int before = secondOfColourVideo(screen().pixelColor(320, 360));
  QElapsedTimer between;
  between.start();
  QProcess large, small;
  const QString largeShot = shotPath("large.jpg"), smallShot = shotPath("small.jpg");
  startCtl(large, {"screenshot", largeShot, "--max", "640"});
  QThread::msleep(700);
  startCtl(small, {"screenshot", smallShot, "--max", "320"});
  ASSERT_EQ(ctlResult(large), 0);
  ASSERT_EQ(ctlResult(small), 0);
  const int after = secondOfColourVideo(screen().pixelColor(320, 360));
  const bool withinALoop = between.elapsed() < kColourVideoMs;
  EXPECT_EQ(QImage(smallShot, "JPEG").size(), QSize(320, 180));
  const QImage shot(largeShot, "JPEG");
  ASSERT_EQ(shot.size(), QSize(640, 360));
  EXPECT_TRUE(nearColor(shot.pixelColor(480, 60), teal, 20)) << "page: " << shot.pixelColor(480, 60).name().toStdString();
  EXPECT_TRUE(nearColor(shot.pixelColor(480, 300), magenta, 20)) << shot.pixelColor(480, 300).name().toStdString();
  // The video as it played between the two looks at the screen, never black.
  const QColor video = shot.pixelColor(160, 180);
  const int second = secondOfColourVideo(video);
  EXPECT_FALSE(isBlack(video));
  EXPECT_GE(second, 0) << video.name().toStdString();
  // A second from the first look to the last; the looping video may have passed its end between,
  // and on a slow machine gone round once or more, when any of its seconds will do.
  EXPECT_TRUE(!withinALoop ||
              (before <= after ? before <= second && second <= after : second >= before || second <= after))
      << second << " not between " << before << " and " << after;

  // Without a response map, or with an object that is not a map, nothing is answered.
  // Replies go to the requesters' own topics; the player's status may be published meanwhile.
  const auto replies = [&] {
    size_t count = 0;
    for (const auto& line : rig_.broker().logLines("Received PUBLISH from demo-unique-001")) {
      if (line.find("'korvanta-ctl/") != std::string::npos) ++count;
    }
    return count;
  };
  const size_t published = replies();
  ASSERT_EQ(published, 2u) << "the two replies show in the broker's log";
  EXPECT_EQ(ctl({"send", "SCREENSHOT", R"({"max": 64})"}), 0);
  EXPECT_EQ(ctl({"--timeout", "3", "send", "SCREENSHOT", R"("large")", "--wait"}), 4) << "a reply to a text";
  EXPECT_EQ(replies(), published);

  // The screen's own record, asked as an operator asks it.
  QProcess info;
  startCtl(info, {"info", "screen"});
  ASSERT_EQ(ctlResult(info), 0);
  const auto reply = nlohmann::json::parse(info.readAllStandardOutput().toStdString(), nullptr, false);
  ASSERT_TRUE(reply.is_object()) << reply.dump();
  EXPECT_EQ(reply.value("type", ""), "screen") << reply.dump();
  EXPECT_EQ(reply["data"].value("state", ""), "ok") << reply.dump();
  EXPECT_TRUE(reply["data"]["since"].is_string()) << reply.dump();
}

TEST_F(PlayerScreen, AStopCommandClosesTheWindowAndThePlayerEndsWithZero) {
  serveDemo();
  startPlayer();
  ASSERT_TRUE(screenShows(kWelcomeCorner, 60000)) << "the demo's first picture never showed";
  ASSERT_EQ(ctl({"send", "STOP_PLAYER"}), 0);
  ASSERT_TRUE(rig_.player().waitForFinished(15000)) << "the player did not end";
  EXPECT_EQ(rig_.player().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(rig_.player().exitCode(), 0);
}

}  // namespace
}  // namespace korvanta::testing

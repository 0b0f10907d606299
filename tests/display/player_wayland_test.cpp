// The player under a headless Wayland compositor that the test starts: what the compositor shows
// (read with grim, outside the player) and what it knows of the player's window. Skipped where no
// such compositor can run.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "display_support/display_window.h"
#include "display_support/player_rig.h"
#include "display_support/test_videos.h"
#include "display_support/wayland_session.h"

namespace korvanta::testing {
namespace {

const QColor kPicture("#8040c0");
const QColor kPage(0, 128, 128);
const QColor kText(255, 0, 255);
constexpr int kOutputWidth = 1280;
constexpr int kOutputHeight = 720;

// A point of the output and what it must show there once the scene is up. The corners are the
// window's edges: a title bar or border there means the window is not full screen.
struct Spot {
  const char* what;
  QPoint point;
  QColor colour;  // invalid: a frame of the colour video
};
const std::vector<Spot> kSpots = {
    {"the picture (top left corner)", {1, 1}, kPicture},
    {"the picture", {320, 180}, kPicture},
    {"the page (top right corner)", {kOutputWidth - 2, 1}, kPage},
    {"the page", {960, 180}, kPage},
    {"the video (bottom left corner)", {1, kOutputHeight - 2}, QColor()},
    {"the video", {320, 540}, QColor()},
    {"the text (bottom right corner)", {kOutputWidth - 2, kOutputHeight - 2}, kText},
};

bool spotShown(const QImage& image, const Spot& spot) {
  if (!image.rect().contains(spot.point)) return false;
  const QColor seen = image.pixelColor(spot.point);
  return spot.colour.isValid() ? nearColor(seen, spot.colour, 12) : secondOfColourVideo(seen) >= 0;
}

std::string describe(const QImage& image) {
  if (image.isNull()) return "no read-back";
  std::string text;
  for (const Spot& spot : kSpots) {
    if (!spotShown(image, spot)) {
      text += std::string(spot.what) + " shows " + image.pixelColor(spot.point).name().toStdString() + "; ";
    }
  }
  return text;
}

class PlayerUnderWayland : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig_.valid());
    // No desktop's screen-saver service: the compositor's inhibitor is the one to keep the screen awake.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  // A picture top left, a page top right, the colour video bottom left and a text bottom right,
  // each a quarter of the screen.
  void serveScene() {
    const QString root = rig_.serverRoot();
    ASSERT_TRUE(QDir(root).mkpath("media"));
    ASSERT_TRUE(QFile::copy(colourVideo(), root + "/media/colours.mp4"));
    // The section's own size: a picture is shown at its size, centred, up to its box.
    QImage picture(960, 540, QImage::Format_RGB32);
    picture.fill(kPicture);
    ASSERT_TRUE(picture.save(root + "/media/picture.png"));
    rig_.writeServerFile("web/teal.html", R"(<!DOCTYPE html><html><body style="margin:0;background:#008080"></body></html>)");
    const nlohmann::ordered_json image = {{"id", "picture"}, {"source_id", "1"}, {"name", "Picture"}, {"type", "image"},
                                          {"url", "{{server}}/media/picture.png"}, {"save_name", "picture.png"},
                                          {"params", {{"duration", 0}}}};
    const nlohmann::ordered_json page = {{"id", "page"}, {"name", "Page"}, {"type", "web"},
                                         {"url", "{{server}}/web/teal.html"},
                                         {"params", {{"url", "{{server}}/web/teal.html"}, {"duration", 0}}}};
    const nlohmann::ordered_json video = {{"id", "colours"}, {"source_id", "2"}, {"name", "Colours"}, {"type", "video"},
                                          {"url", "{{server}}/media/colours.mp4"}, {"save_name", "colours.mp4"},
                                          {"params", {{"duration", 0}}}};
    const nlohmann::ordered_json text = {
        {"id", "text"}, {"name", "Text"}, {"type", "text"},
        {"params", {{"text", ""}, {"backgroundcolor", "#FFFF00FF"}, {"duration", 0}}}};
    const auto section = [](const char* id, int x, int y, const nlohmann::ordered_json& source) {
      return nlohmann::ordered_json{{"id", id}, {"x", x}, {"y", y}, {"w", 960}, {"h", 540}, {"sources", {source}}};
    };
    const nlohmann::ordered_json scene = {
        {"id", "scene"},
        {"modified_time", "2025-01-01T00:00:00"},
        {"name", "Wayland scene"},
        {"width", 1920},
        {"height", 1080},
        {"sections",
         {section("top-left", 0, 0, image), section("top-right", 960, 0, page), section("bottom-left", 0, 540, video),
          section("bottom-right", 960, 540, text)}}};
    rig_.serveContents(PlayerRig::alwaysShown(scene), {}, "contents/scene.json");
    ASSERT_TRUE(rig_.startServer({}, "console_log_level = info\n"));
  }

  // Waits until the compositor shows the whole scene; false with what it showed instead.
  ::testing::AssertionResult showsScene(const WaylandSession& session, int timeoutMs) {
    QImage last;
    const bool shown = DisplayWindow::waitUntil(
        [&] {
          last = session.grab();
          for (const Spot& spot : kSpots) {
            if (!spotShown(last, spot)) return false;
          }
          return true;
        },
        timeoutMs);
    if (shown) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the compositor never showed the scene: " << describe(last);
  }

  // The seconds of the colour video that the compositor showed over `durationMs`.
  static std::set<int> videoSeconds(const WaylandSession& session, int durationMs) {
    std::set<int> seconds;
    DisplayWindow::waitUntil(
        [&] {
          const QImage image = session.grab();
          if (!image.isNull()) seconds.insert(secondOfColourVideo(image.pixelColor(320, 540)));
          return false;
        },
        durationMs);
    seconds.erase(-1);
    return seconds;
  }

  // sway, the scene and the player under it. DISPLAY stays set (the test's X server): the player
  // must take the Wayland session by itself. Skips where sway cannot run.
  void playSceneUnderSway() {
    if (!session_.start(WaylandSession::Compositor::Sway)) {
      GTEST_SKIP() << "no headless Wayland compositor could run: " << session_.skipReason().toStdString();
    }
    serveScene();
    QProcessEnvironment wayland;
    wayland.insert("WAYLAND_DISPLAY", session_.socketPath());
    ASSERT_TRUE(rig_.startPlayer(wayland));
  }

  WaylandSession session_;  // ends after the player
  PlayerRig rig_;
};

TEST_F(PlayerUnderWayland, UnderSwayItCoversTheOutputPlaysEverySourceAndHoldsAnIdleInhibitor) {
  playSceneUnderSway();
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(showsScene(session_, 90000)) << session_.log().right(2000).toStdString();

  // A video that plays shows more than one of its seconds; one frame held would show one.
  const std::set<int> seconds = videoSeconds(session_, kColourVideoMs + 600);
  EXPECT_GE(seconds.size(), 2u) << "the video did not play";

  // The compositor's own view of the window: a Wayland client (not an X one), full screen over the
  // whole output, keeping the output from going idle.
  const nlohmann::json window = WaylandSession::findWindow(session_.tree(), "player");
  ASSERT_FALSE(window.is_null()) << "sway has no window of the player: " << session_.tree().dump();
  EXPECT_EQ(window.value("shell", ""), "xdg_shell") << window.dump();
  EXPECT_EQ(window.value("fullscreen_mode", -1), 1) << window.dump();
  const auto& rect = window["rect"];
  EXPECT_EQ(QRect(rect.value("x", -1), rect.value("y", -1), rect.value("width", 0), rect.value("height", 0)),
            QRect(0, 0, kOutputWidth, kOutputHeight))
      << window.dump();
  EXPECT_TRUE(window.value("inhibit_idle", false)) << "no idle inhibitor on the player's window: " << window.dump();
  EXPECT_TRUE(rig_.log().contains("the screen is kept awake through the Wayland compositor's idle inhibitor"))
      << rig_.log().toStdString();

  // Screenshots as under X: the reply holds what the compositor shows.
  const QString shot = rig_.homePath("shot.jpg");
  ASSERT_EQ(rig_.ctl({"screenshot", shot, "--max", "640"}), 0);
  const QImage image(shot, "JPEG");
  ASSERT_EQ(image.size(), QSize(640, 360));
  EXPECT_TRUE(nearColor(image.pixelColor(160, 90), kPicture, 20)) << image.pixelColor(160, 90).name().toStdString();
  EXPECT_TRUE(nearColor(image.pixelColor(480, 90), kPage, 20)) << image.pixelColor(480, 90).name().toStdString();
  EXPECT_GE(secondOfColourVideo(image.pixelColor(160, 270)), 0) << image.pixelColor(160, 270).name().toStdString();
  EXPECT_TRUE(nearColor(image.pixelColor(480, 270), kText, 20)) << image.pixelColor(480, 270).name().toStdString();

  // The window leaves the compositor with the player, which ends in order.
  rig_.stop();
  EXPECT_EQ(rig_.player().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(rig_.player().exitCode(), 0) << rig_.log().right(2000).toStdString();
  EXPECT_TRUE(WaylandSession::findWindow(session_.tree(), "player").is_null());
}

TEST_F(PlayerUnderWayland, AnotherWindowTakingTheFocusLiftsTheInhibitorAndItsEndTakesItAgain) {
  playSceneUnderSway();
  if (IsSkipped() || HasFatalFailure()) return;
  const auto inhibiting = [&](bool wanted) {
    return DisplayWindow::waitUntil(
        [&] {
          const nlohmann::json window = WaylandSession::findWindow(session_.tree(), "player");
          return window.is_object() && window.value("inhibit_idle", !wanted) == wanted;
        },
        60000);
  };
  ASSERT_TRUE(inhibiting(true)) << "the player's window never held an idle inhibitor";
  // Going full screen (a second after the start) the player asks for the focus: the other window
  // comes after that.
  ASSERT_TRUE(DisplayWindow::waitUntil(
      [&] { return WaylandSession::findWindow(session_.tree(), "player").value("fullscreen_mode", 0) == 1; }, 30000))
      << "the player never went full screen";

  // A second client's window takes the focus.
  QProcess other;
  ASSERT_TRUE(session_.startClient(other, "weston-flower", {}, false)) << "no weston-flower (weston)";
  const QString focusOther = QStringLiteral("[pid=%1] focus").arg(other.processId());
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return session_.swaymsg({focusOther}).dump() == R"([{"success":true}])"; },
                                       10000))
      << "sway did not focus the other window";
  EXPECT_TRUE(inhibiting(false)) << WaylandSession::findWindow(session_.tree(), "player").dump();
  other.kill();
  other.waitForFinished(5000);
  EXPECT_TRUE(inhibiting(true)) << WaylandSession::findWindow(session_.tree(), "player").dump();
}

TEST_F(PlayerUnderWayland, AsCagesOnlyClientAndAnUnprivilegedUserItCoversTheOutputAndHoldsAnIdleInhibitor) {
  if (!session_.skipReason().isEmpty()) {
    GTEST_SKIP() << "no headless Wayland compositor could run: " << session_.skipReason().toStdString();
  }
  serveScene();
  // The kiosk's own user runs the player: its home is that user's.
  QProcess chown;
  chown.start("chown", {"-R", session_.userName(), rig_.homePath(".")});
  ASSERT_TRUE(chown.waitForFinished(10000));
  ASSERT_EQ(chown.exitCode(), 0);
  // Only the player's folders and configuration, no session bus; cage adds its socket, its runtime
  // folder and its Xwayland's DISPLAY, and the player must still take Wayland.
  QProcessEnvironment player = rig_.playerEnvironment(QProcessEnvironment());
  player.remove("XDG_RUNTIME_DIR");
  if (!session_.startCommand("cage", {"-d", "--", PlayerRig::playerProgram()}, player)) {
    GTEST_SKIP() << "no headless Wayland compositor could run: " << session_.skipReason().toStdString();
  }
  ASSERT_TRUE(showsScene(session_, 90000)) << session_.log().right(3000).toStdString();
  EXPECT_GE(videoSeconds(session_, kColourVideoMs + 600).size(), 2u) << "the video did not play";
  EXPECT_TRUE(session_.log().contains("the screen is kept awake through the Wayland compositor's idle inhibitor"))
      << session_.log().right(3000).toStdString();
}

TEST_F(PlayerUnderWayland, WhenTheCompositorEndsThePlayerEndsWithOneLineAndCodeOneAndTheContentIsNotCountedAgainstIt) {
  const nlohmann::ordered_json text = {{"id", "text"}, {"name", "Text"}, {"type", "text"},
                                       {"params", {{"text", "On screen"}, {"backgroundcolor", "#FF603020"}, {"duration", 0}}}};
  const nlohmann::ordered_json content = {
      {"id", "shown"}, {"modified_time", "1"}, {"width", 1280}, {"height", 720},
      {"sections", {{{"id", "all"}, {"x", 0}, {"y", 0}, {"w", 1280}, {"h", 720}, {"sources", {text}}}}}};
  rig_.serveContents(PlayerRig::alwaysShown(content));
  ASSERT_TRUE(rig_.startServer());
  const QString record = rig_.homePath("data/korvanta-player/restart_guard.json");
  const auto showing = [&] {
    QFile file(record);
    if (!file.open(QIODevice::ReadOnly)) return nlohmann::json();
    const auto json = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    return json.is_object() ? json.value("showing", nlohmann::json()) : nlohmann::json();
  };
  const auto startUnder = [&](WaylandSession& session) {
    QProcessEnvironment wayland;
    wayland.insert("WAYLAND_DISPLAY", session.socketPath());
    wayland.insert("DISPLAY", "");  // no X server to fall back to
    return rig_.startPlayer(wayland);
  };

  // Twice in a row: were it counted as a kill, the content would be skipped at the third start.
  for (int loss = 1; loss <= 2; ++loss) {
    WaylandSession session;
    if (!session.start(WaylandSession::Compositor::Sway)) {
      GTEST_SKIP() << "no headless Wayland compositor could run: " << session.skipReason().toStdString();
    }
    const qsizetype logBefore = rig_.log().size();
    ASSERT_TRUE(startUnder(session));
    ASSERT_TRUE(DisplayWindow::waitUntil([&] { return !showing().empty(); }, 60000)) << "the content never showed";
    ASSERT_TRUE(session.shows(8, 8, QColor("#603020"), 10000)) << "the compositor never showed the text's box";
    session.stop();
    ASSERT_TRUE(rig_.player().waitForFinished(10000)) << "the player outlived its compositor";
    EXPECT_EQ(rig_.player().exitStatus(), QProcess::NormalExit) << "a crash, at loss " << loss;
    EXPECT_EQ(rig_.player().exitCode(), 1);
    EXPECT_EQ(rig_.log().mid(logBefore).count(
                  "player: the display connection is lost (the Wayland compositor ended?): ending with code 1"),
              1)
        << rig_.log().mid(logBefore).toStdString();
  }

  WaylandSession session;
  ASSERT_TRUE(session.start(WaylandSession::Compositor::Sway)) << session.skipReason().toStdString();
  ASSERT_TRUE(startUnder(session));
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return !showing().empty(); }, 60000))
      << "the content was skipped after the compositor's loss";
  EXPECT_EQ(showing(), nlohmann::json::parse(R"([{"id":"shown","modified_time":"1"}])"));
}

}  // namespace
}  // namespace korvanta::testing

// A web page that cannot load, shown again and again by a running player: one error dialog over
// the window, closing itself, one log line; screenshots and the screen's self-check see what the
// screen shows. The screen is read back from the X server.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <cstdint>
#include <iostream>

#include <nlohmann/json.hpp>

#include "display_support/display_window.h"
#include "display_support/player_rig.h"

namespace korvanta::testing {
namespace {

const QColor kMagenta(255, 0, 255);
// Magenta under the dialog's half-transparent black.
const QColor kDimmedMagenta(128, 0, 128);
// A point of the right half (a still magenta section) outside the dialog's box.
const QPoint kWitness(1100, 650);

class PlayerWebError : public ::testing::Test {
 protected:
  // The left half rotates a page whose every load fails (the server closes the connection before
  // the body) and a cyan text, 2 s each; the right half is magenta.
  void SetUp() override {
    ASSERT_TRUE(rig_.valid());
    rig_.writeServerFile("web/gone.html", "<html><body style='background:#00ff00'>never whole</body></html>");
    const auto text = [](const char* id, const char* colour, int duration) {
      return nlohmann::ordered_json{{"id", id}, {"name", id}, {"type", "text"},
                                    {"params", {{"text", ""}, {"backgroundcolor", colour}, {"duration", duration}}}};
    };
    const nlohmann::ordered_json page = {{"id", "gone"}, {"name", "Gone"}, {"type", "web"},
                                         {"url", "{{server}}/web/gone.html"},
                                         {"params", {{"url", "{{server}}/web/gone.html"}, {"duration", 2000}}}};
    const auto section = [](const char* id, int x, const nlohmann::ordered_json& sources) {
      return nlohmann::ordered_json{{"id", id}, {"x", x}, {"y", 0}, {"w", 960}, {"h", 1080}, {"sources", sources}};
    };
    const nlohmann::ordered_json content = {
        {"id", "pages"},
        {"modified_time", "2025-01-01T00:00:00"},
        {"name", "Pages"},
        {"width", 1920},
        {"height", 1080},
        {"sections",
         {section("left", 0, nlohmann::ordered_json::array({page, text("cyan", "#FF00FFFF", 2000)})),
          section("right", 960, nlohmann::ordered_json::array({text("magenta", "#FFFF00FF", 0)}))}}};
    rig_.serveContents(PlayerRig::alwaysShown(content));
    ASSERT_TRUE(rig_.startServer({"--fault", "drop:/web/gone.html:0"}, "console_log_level = warning\n"));
    ASSERT_TRUE(rig_.startPlayer());
  }

  int pageRequests() { return static_cast<int>(rig_.server().requests().filter("/web/gone.html").size()); }
  int failureLines() { return static_cast<int>(rig_.log().count("cannot load")); }

  // The reply to a full-size screenshot; null when none came.
  QImage screenshot(const QString& name) {
    const QString file = rig_.homePath(name);
    if (rig_.ctl({"screenshot", file}) != 0) return {};
    return QImage(file, "JPEG");
  }

  PlayerRig rig_;
};

TEST_F(PlayerWebError, TenFailedLoadsLeaveOneDialogThatClosesItself) {
  ASSERT_TRUE(PlayerRig::screenShows(kWitness.x(), kWitness.y(), kMagenta, 60000)) << "the content never showed";
  ASSERT_TRUE(PlayerRig::screenShows(kWitness.x(), kWitness.y(), kDimmedMagenta, 30000, 16))
      << "no dialog: " << PlayerRig::screen().pixelColor(kWitness).name().toStdString();
  QElapsedTimer open;
  open.start();
  const int loadsAtOpen = pageRequests();
  const int64_t residentAtOpen = rig_.memoryKb("VmRSS");

  const QImage withDialog = screenshot("dialog.jpg");
  ASSERT_FALSE(withDialog.isNull());
  EXPECT_TRUE(nearColor(withDialog.pixelColor(kWitness), kDimmedMagenta, 20))
      << "the screenshot leaves the dialog out: " << withDialog.pixelColor(kWitness).name().toStdString();

  // While the page keeps failing, the screen shows one dialog (two would dim it further), then
  // none once its time is up.
  qint64 closedAfterMs = -1;
  QColor darkest = kDimmedMagenta;
  ASSERT_TRUE(DisplayWindow::waitUntil(
      [&] {
        const QImage screen = PlayerRig::screen();
        if (screen.isNull()) return false;
        const QColor shown = screen.pixelColor(kWitness);
        if (closedAfterMs < 0 && nearColor(shown, kMagenta, 10)) closedAfterMs = open.elapsed();
        if (closedAfterMs < 0 && shown.red() < darkest.red()) darkest = shown;
        return closedAfterMs >= 0 && pageRequests() >= 10;
      },
      120000))
      << pageRequests() << " loads of the page; the dialog " << (closedAfterMs < 0 ? "stayed" : "closed");
  EXPECT_TRUE(nearColor(darkest, kDimmedMagenta, 16)) << "dialogs stacked: " << darkest.name().toStdString();
  EXPECT_GE(closedAfterMs, 25000);
  EXPECT_LE(closedAfterMs, 40000);

  // It stays closed as the page fails on.
  const int requests = pageRequests();
  EXPECT_TRUE(DisplayWindow::waitUntil([&] { return pageRequests() >= requests + 2; }, 20000));
  EXPECT_TRUE(nearColor(PlayerRig::screen().pixelColor(kWitness), kMagenta, 10));
  const QImage after = screenshot("after.jpg");
  ASSERT_FALSE(after.isNull());
  EXPECT_TRUE(nearColor(after.pixelColor(kWitness), kMagenta, 20)) << after.pixelColor(kWitness).name().toStdString();
  EXPECT_EQ(failureLines(), 1) << "the same failure is logged once";
  std::cout << "player resident " << residentAtOpen / 1024 << " MB at the first failure, "
            << rig_.memoryKb("VmRSS") / 1024 << " MB after " << pageRequests() - loadsAtOpen << " more\n";

  // The self-check has looked meanwhile, and the screen was not black.
  ASSERT_EQ(rig_.ctl({"info", "screen"}), 0);
  const auto reply = nlohmann::json::parse(rig_.ctlOutput().toStdString(), nullptr, false);
  ASSERT_TRUE(reply.is_object()) << rig_.ctlOutput().toStdString();
  EXPECT_EQ(reply["data"].value("state", ""), "ok") << reply.dump();
  EXPECT_TRUE(reply["data"]["checked"].is_string()) << reply.dump();
}

}  // namespace
}  // namespace korvanta::testing

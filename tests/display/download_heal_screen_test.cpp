// A screen whose content waits for a file the server does not have: what its operator is told
// while it waits, and the content on screen once the file is there. The screen is read back from
// the X server.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include <nlohmann/json.hpp>

#include "display_support/display_window.h"
#include "display_support/player_rig.h"

namespace korvanta::testing {
namespace {

using Json = nlohmann::ordered_json;

const QColor kPicture("#c03020");

TEST(DownloadHealScreen, TheWaitingScreenIsReportedWithTheMissingFileAndGivesWayToTheContent) {
  PlayerRig rig;
  ASSERT_TRUE(rig.valid());
  ASSERT_TRUE(QDir(rig.serverRoot()).mkpath("media"));
  QImage picture(320, 180, QImage::Format_RGB32);
  picture.fill(kPicture);
  ASSERT_TRUE(picture.save(rig.serverRoot() + "/media/picture.png"));
  const Json image = {{"id", "picture"},          {"source_id", "1"},
                      {"name", "Picture"},        {"type", "image"},
                      {"url", "{{server}}/media/picture.png"}, {"save_name", "picture.png"},
                      {"params", {{"duration", 0}}}};
  const Json content = {{"id", "main"},
                        {"modified_time", "2025-01-01T00:00:00"},
                        {"name", "Main"},
                        {"width", 1920},
                        {"height", 1080},
                        {"sections", {{{"id", "s"}, {"x", 0}, {"y", 0}, {"w", 1920}, {"h", 1080}, {"sources", {image}}}}}};
  rig.serveContents(PlayerRig::alwaysShown(content), {{"check_in_interval", 600000}});
  ASSERT_TRUE(rig.startServer({"--fault", "missing:/media/picture.png"}, "console_log_level = info\n"));
  ASSERT_TRUE(rig.startPlayer());

  // The screen checks itself every 30 s: by the third check the waiting screen has shown for
  // more than a minute.
  const auto screenState = [&rig] {
    if (rig.ctl({"info", "screen"}) != 0) return std::string();
    return Json::parse(rig.ctlOutput().toStdString(), nullptr, false)["data"].value("state", std::string());
  };
  EXPECT_TRUE(DisplayWindow::waitUntil([&] { return screenState() == "waiting"; }, 130000))
      << "the record never turned waiting";
  EXPECT_FALSE(PlayerRig::screenShows(640, 360, kPicture, 0));

  ASSERT_EQ(rig.ctl({"info", "downloads"}), 0);
  const Json downloads = Json::parse(rig.ctlOutput().toStdString(), nullptr, false)["data"];
  EXPECT_EQ(downloads["state"], "loading") << downloads.dump();
  EXPECT_EQ(downloads["missing"], Json::array({"picture.png"}));
  EXPECT_EQ(downloads["last_failure"]["http_status"], 404);
  EXPECT_TRUE(downloads["next_retry"].is_string());

  ASSERT_EQ(rig.ctl({"status"}), 0);
  const std::string status = rig.ctlOutput().toStdString();
  EXPECT_TRUE(status.rfind("4 started", 0) == 0 || status.rfind("5 running", 0) == 0) << status;

  // The file is there again: a download check brings the content onto the screen.
  rig.server().setFaults({});
  ASSERT_EQ(rig.ctl({"send", "CONTENT_DOWNLOAD"}), 0);
  EXPECT_TRUE(PlayerRig::screenShows(640, 360, kPicture, 20000)) << "the content never showed";
  ASSERT_EQ(rig.ctl({"info", "downloads"}), 0);
  const Json after = Json::parse(rig.ctlOutput().toStdString(), nullptr, false)["data"];
  EXPECT_EQ(after["state"], "ready") << after.dump();
  EXPECT_EQ(after["missing"], Json::array());
  rig.stop();
}

}  // namespace
}  // namespace korvanta::testing

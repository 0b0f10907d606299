// What the player writes to its console (the journal) holds one record a line, whatever the
// server's documents put into the values it quotes.
#include <gtest/gtest.h>

#include <QStringList>

#include <nlohmann/json.hpp>

#include "display_support/display_window.h"
#include "display_support/player_rig.h"

namespace korvanta::testing {
namespace {

TEST(ConsoleLog, ANewlineInASourceNameCannotForgeARecord) {
  PlayerRig rig;
  ASSERT_TRUE(rig.valid());
  // A video that cannot play is logged with its name.
  rig.writeServerFile("media/broken.mp4", std::string(4096, 'x'));
  const std::string forged = "2026-01-01 00:00:00 korvanta ERROR: forged record";
  const nlohmann::ordered_json video = {{"id", "clip"},       {"source_id", "1"},
                                        {"name", "clip\n" + forged + "\r\n\x1b[2K"},
                                        {"type", "video"},    {"url", "{{server}}/media/broken.mp4"},
                                        {"save_name", "broken.mp4"}, {"params", {{"duration", 3000}}}};
  const nlohmann::ordered_json content = {
      {"id", "main"}, {"modified_time", "1"}, {"width", 1280}, {"height", 720},
      {"sections", {{{"id", "all"}, {"x", 0}, {"y", 0}, {"w", 1280}, {"h", 720}, {"sources", {video}}}}}};
  rig.serveContents(PlayerRig::alwaysShown(content));
  ASSERT_TRUE(rig.startServer({}, "console_log_level = warning\n"));
  ASSERT_TRUE(rig.startPlayer());

  const QString escaped = QString::fromStdString("source (clip\\n" + forged + "\\r\\n\\x1b[2K): ");
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return rig.log().contains(escaped); }, 60000))
      << "the video's error was not logged with its name escaped";
  for (const QString& line : rig.log().split('\n')) {
    EXPECT_FALSE(line.startsWith(QString::fromStdString(forged))) << line.toStdString();
    EXPECT_FALSE(line.contains('\x1b')) << "a terminal escape reached the console";
  }
}

// A player whose server and broker answer starts without a single error line, and says first
// which settings it read and which device it is.
TEST(ConsoleLog, AStartWithAReachableBrokerLogsNoErrorLine) {
  PlayerRig rig;
  ASSERT_TRUE(rig.valid());
  const nlohmann::ordered_json text = {{"id", "text"}, {"name", "Text"}, {"type", "text"},
                                       {"params", {{"text", "hello"}, {"backgroundcolor", "#FF204060"}, {"duration", 0}}}};
  const nlohmann::ordered_json content = {
      {"id", "main"}, {"modified_time", "1"}, {"width", 1280}, {"height", 720},
      {"sections", {{{"id", "all"}, {"x", 0}, {"y", 0}, {"w", 1280}, {"h", 720}, {"sources", {text}}}}}};
  rig.serveContents(PlayerRig::alwaysShown(content));
  ASSERT_TRUE(rig.startServer({}, "console_log_level = warning\n"));
  ASSERT_TRUE(rig.startPlayer());
  // The command channel answers once it is connected, after the first check-in.
  ASSERT_EQ(rig.ctl({"status"}), 0) << rig.log().toStdString();
  DisplayWindow::waitUntil([] { return false; }, 3000);
  const QStringList lines = rig.log().split('\n', Qt::SkipEmptyParts);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines[0].startsWith("korvanta: configuration read from ")) << lines[0].toStdString();
  EXPECT_FALSE(lines.filter(" korvanta INFO: device serialNumber ").isEmpty()) << rig.log().toStdString();
  EXPECT_FALSE(lines.filter(" korvanta INFO: device id demo-001").isEmpty()) << rig.log().toStdString();
  for (const QString& line : lines) {
    EXPECT_FALSE(line.contains(" ERROR:") || line.contains("Lookup error") || line.contains("connection failed"))
        << line.toStdString();
  }
}

}  // namespace
}  // namespace korvanta::testing

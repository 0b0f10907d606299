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

}  // namespace
}  // namespace korvanta::testing

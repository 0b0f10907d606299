// A stored content that kills or freezes the player must not hold the screen in a restart loop:
// the real player is started again and again on one home, as systemd would restart it, and the
// screen is read back from the X server.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcessEnvironment>

#include <nlohmann/json.hpp>

#include "display_support/display_window.h"
#include "display_support/player_rig.h"

namespace korvanta::testing {
namespace {

using nlohmann::ordered_json;

const QColor kRed(255, 0, 0), kGreen(0, 255, 0);
// The faulty content fills the right half, the sound one the left.
constexpr int kRightX = 960, kLeftX = 320, kY = 360;

ordered_json halfContent(const std::string& id, const std::string& version, int x, const char* argb) {
  const ordered_json text = {{"id", id + "-text"}, {"name", id + " text"}, {"type", "text"},
                             {"params", {{"text", ""}, {"backgroundcolor", argb}, {"duration", 0}}}};
  return {{"id", id},       {"modified_time", version}, {"name", id}, {"width", 1280}, {"height", 720},
          {"sections", {{{"id", id + "-half"}, {"x", x}, {"y", 0}, {"w", 640}, {"h", 720}, {"sources", {text}}}}}};
}

class RestartGuardScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig_.valid());
    serve({faulty("1")}, "1");
    ASSERT_TRUE(rig_.startServer({}, "console_log_level = info\n"));
  }

  static ordered_json faulty(const std::string& version) { return halfContent("faulty", version, 640, "#FFFF0000"); }

  // The contents, always shown; a new `documentVersion` makes the player fetch them again.
  void serve(const std::vector<ordered_json>& contents, const std::string& documentVersion) {
    ordered_json document = {{"contents", ordered_json::array()}, {"schedules", ordered_json::array()}};
    for (const auto& content : contents) {
      const auto shown = PlayerRig::alwaysShown(content);
      document["contents"].push_back(shown["contents"][0]);
      document["schedules"].push_back(shown["schedules"][0]);
    }
    rig_.serveContents(document, {{"urls", {{{"url", "{{server}}/contents/main.json"}, {"ver", documentVersion}}}}});
  }

  void start(const QString& fault = {}, const QString& watchdogUsec = {}) {
    QProcessEnvironment env;
    if (!fault.isEmpty()) env.insert("KORVANTA_TEST_CONTENT_FAULT", fault);
    if (!watchdogUsec.isEmpty()) env.insert("WATCHDOG_USEC", watchdogUsec);
    ASSERT_TRUE(rig_.startPlayer(env));
  }

  static bool shows(int x, const QColor& colour, int timeoutMs) { return PlayerRig::screenShows(x, kY, colour, timeoutMs); }

  // The next start with the sound content beside the faulty one: the faulty one stays off
  // screen and the screen's record names it with `cause`.
  void expectSkippedAtTheNextStart(const char* cause) {
    serve({faulty("1"), halfContent("sound", "1", 0, "#FF00FF00")}, "2");
    const qsizetype logBefore = rig_.log().size();
    start();
    ASSERT_TRUE(shows(kLeftX, kGreen, 60000)) << "the sound content never showed";
    // Long enough for the faulty content to have come on screen beside it.
    EXPECT_FALSE(shows(kRightX, kRed, 3000)) << "the skipped content is on screen";
    EXPECT_EQ(rig_.log().mid(logBefore).count("restart guard: content \"faulty\" (modified_time \"1\") is skipped"), 1)
        << "one line names the skipped content";

    ASSERT_EQ(rig_.ctl({"info", "screen"}), 0);
    const auto reply = nlohmann::json::parse(rig_.ctlOutput().toStdString(), nullptr, false);
    ASSERT_TRUE(reply.is_object()) << rig_.ctlOutput().toStdString();
    EXPECT_EQ(reply["data"]["skipped"],
              nlohmann::json::parse(std::string(R"([{"id":"faulty","modified_time":"1","cause":")") + cause + "\"}]"))
        << reply.dump();
    EXPECT_EQ(reply["data"].value("state", ""), "ok") << reply.dump();
  }

  PlayerRig rig_;
};

TEST_F(RestartGuardScreen, AContentKilledWithThePlayerTwiceInARowIsSkippedUntilANewVersionArrives) {
  for (int kill = 1; kill <= 2; ++kill) {
    start("abort:faulty:1500");
    // A single kill skips nothing: the content is on screen again at the second start.
    ASSERT_TRUE(shows(kRightX, kRed, 60000)) << "the content never showed at start " << kill;
    ASSERT_TRUE(rig_.player().waitForFinished(15000)) << "the stand-in for the kill did not end the player";
    ASSERT_EQ(rig_.player().exitStatus(), QProcess::CrashExit);
  }
  expectSkippedAtTheNextStart("killed");
  rig_.stop();
  EXPECT_EQ(rig_.player().exitCode(), 0);

  // A new version of it plays again, at the next start as soon as it has been fetched.
  serve({faulty("2"), halfContent("sound", "1", 0, "#FF00FF00")}, "3");
  start();
  EXPECT_TRUE(shows(kRightX, kRed, 60000)) << "the new version never showed";
  EXPECT_TRUE(rig_.log().contains("restart guard: content \"faulty\" has a new version and is shown again"));
}

// A 6 s watchdog; the content freezes the UI thread past two thirds of it, so that the watchdog
// goes its whole limit without a beat.
TEST_F(RestartGuardScreen, AContentDuringWhichTheScreenStalledPastItsWatchdogIsSkippedAfterOneKill) {
  start("stall:faulty:1000:60000", "6000000");
  ASSERT_TRUE(shows(kRightX, kRed, 60000)) << "the content never showed";
  const QString mark = rig_.homePath("data/korvanta-player/restart_guard.json.stalled");
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return QFile::exists(mark); }, 15000)) << "the stall was not noted";
  // Killed in the freeze, as systemd's watchdog would kill it.
  rig_.kill();
  expectSkippedAtTheNextStart("watchdog");
}

TEST_F(RestartGuardScreen, AContentDuringWhichTheScreenStalledPastItsWatchdogIsSkippedAlsoAfterAnOrderlyStop) {
  start("stall:faulty:1000:5000", "6000000");
  ASSERT_TRUE(shows(kRightX, kRed, 60000)) << "the content never showed";
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return rig_.log().contains("the screen stalled past its watchdog"); }, 20000))
      << "the stall was not noticed when it ended";
  rig_.stop();
  ASSERT_EQ(rig_.player().exitStatus(), QProcess::NormalExit);
  expectSkippedAtTheNextStart("watchdog");
}

}  // namespace
}  // namespace korvanta::testing

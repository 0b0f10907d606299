// Web pages that go wrong on a real screen: a render process that dies, a page that allocates
// without end, a page that asks for dialogs in a loop. The player runs as a process of its own
// against the development server; the screen is read from the X server and memory from /proc.
#include <gtest/gtest.h>

#include <signal.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "display_support/display_window.h"
#include "display_support/player_rig.h"
#include "display_support/render_processes.h"

namespace korvanta::testing {
namespace {

using Json = nlohmann::ordered_json;

const QColor kTeal(0, 128, 128);
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);

class WebPageFaults : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rig_.valid()); }

  static Json section(const char* id, int x, int w, Json sources) {
    return {{"id", id}, {"x", x}, {"y", 0}, {"w", w}, {"h", 1080}, {"transition_timer", 0}, {"sources", sources}};
  }
  static Json remotePage(const std::string& file) {
    const std::string url = "{{server}}/web/" + file;
    return {{"id", file}, {"name", file}, {"type", "web"}, {"url", url}, {"params", {{"url", url}, {"duration", 0}}}};
  }
  static Json localPage(const std::string& id, const std::string& body) {
    return {{"id", id},
            {"name", id},
            {"type", "web"},
            {"params", {{"weblocal", true}, {"webbody", body}, {"duration", 0}}}};
  }
  static Json colour(const char* id, const char* argb) {
    return {{"id", id}, {"name", id}, {"type", "text"}, {"params", {{"text", ""}, {"backgroundcolor", argb}, {"duration", 2000}}}};
  }
  void serve(Json sections) {
    const Json content = {{"id", "web-faults"}, {"modified_time", "2025-01-01T00:00:00"}, {"name", "Web faults"},
                          {"width", 1920}, {"height", 1080}, {"sections", sections}};
    rig_.serveContents(PlayerRig::alwaysShown(content));
  }

  int playerPid() { return static_cast<int>(rig_.player().processId()); }
  std::vector<int> renderers() { return renderProcessesBelow(playerPid()); }
  bool logHas(const QString& text) { return rig_.log().contains(text); }

  PlayerRig rig_;
};

TEST_F(WebPageFaults, AKilledRenderProcessOfASingleSourceSectionIsBackWithin30Seconds) {
  rig_.writeServerFile("web/teal.html", R"(<!DOCTYPE html><html><body style="margin:0;background:#008080"></body></html>)");
  serve(Json::array({section("only", 0, 1920, Json::array({remotePage("teal.html")}))}));
  ASSERT_TRUE(rig_.startServer({}, "console_log_level = info\n"));
  ASSERT_TRUE(rig_.startPlayer());
  ASSERT_TRUE(PlayerRig::screenShows(640, 360, kTeal, 90000)) << "the page never showed";
  const std::vector<int> before = renderers();
  ASSERT_FALSE(before.empty()) << "no render process below the player";

  QElapsedTimer sinceKill;
  sinceKill.start();
  for (const int pid : before) ::kill(pid, SIGKILL);
  // The section goes dark while the page has no process: what was on screen is the page's own.
  EXPECT_TRUE(DisplayWindow::waitUntil(
      [&] { return !nearColor(PlayerRig::screen().pixelColor(640, 360), kTeal, 10); }, 10000))
      << "the page's colour stayed on screen after its process was killed";
  ASSERT_TRUE(PlayerRig::screenShows(640, 360, kTeal, 30000 - static_cast<int>(sinceKill.elapsed())))
      << "the page was not back within 30 s";
  const qint64 backMs = sinceKill.elapsed();
  std::cout << "page back on screen " << backMs << " ms after its render process was killed" << std::endl;
  EXPECT_LT(backMs, 30000);
  const std::vector<int> after = renderers();
  EXPECT_TRUE(std::none_of(after.begin(), after.end(),
                           [&](int pid) { return std::find(before.begin(), before.end(), pid) != before.end(); }));
  EXPECT_FALSE(after.empty());
  EXPECT_TRUE(logHas("loading it again in 2 s")) << rig_.log().toStdString();
  EXPECT_EQ(rig_.player().state(), QProcess::Running);
}

TEST_F(WebPageFaults, APageAllocatingWithoutEndIsKilledAloneWhileTheScreenPlaysOn) {
  constexpr uint64_t kCapMiB = 512;
  // Typed arrays, written so that their pages are resident: 640 MB a second.
  rig_.writeServerFile("web/hungry.html",
                       "<!DOCTYPE html><html><body style='margin:0;background:#008080'><script>"
                       "var kept = [];"
                       "setInterval(function() { for (var i = 0; i < 2; ++i) {"
                       "  var a = new Uint8Array(16 * 1024 * 1024); a.fill(7); kept.push(a); } }, 50);"
                       "</script></body></html>");
  // The canary beside it turns from red to green and back every 2 s.
  serve(Json::array({section("page", 0, 960, Json::array({remotePage("hungry.html")})),
                     section("canary", 960, 960, Json::array({colour("red", "#FFFF0000"), colour("green", "#FF00FF00")}))}));
  ASSERT_TRUE(rig_.startServer({}, "console_log_level = info\nweb_memory_limit_mb = " + std::to_string(kCapMiB) + "\n"));
  ASSERT_TRUE(rig_.startPlayer());
  ASSERT_TRUE(DisplayWindow::waitUntil(
      [] {
        const QColor shown = PlayerRig::screen().pixelColor(960, 360);
        return nearColor(shown, kRed, 10) || nearColor(shown, kGreen, 10);
      },
      90000))
      << "the canary never showed";

  // 24 s: the page reaches its cap and is killed, loaded again and killed again.
  uint64_t peakRenderer = 0, peakPlayer = 0;
  int switches = 0;
  QColor last = PlayerRig::screen().pixelColor(960, 360);
  QElapsedTimer watch;
  watch.start();
  while (watch.elapsed() < 24000) {
    for (const int pid : renderers()) peakRenderer = std::max(peakRenderer, residentBytes(pid));
    peakPlayer = std::max(peakPlayer, residentBytes(playerPid()));
    const QColor now = PlayerRig::screen().pixelColor(960, 360);
    if ((nearColor(now, kRed, 10) || nearColor(now, kGreen, 10)) && !nearColor(now, last, 10)) {
      ++switches;
      last = now;
    }
    ASSERT_EQ(rig_.player().state(), QProcess::Running) << "the player ended";
    DisplayWindow::spin(50);
  }
  const QString log = rig_.log();
  const auto kills = log.count("over the cap of " + QString::number(kCapMiB) + " MiB");
  std::cout << "render process peak " << peakRenderer / (1024 * 1024) << " MiB (cap " << kCapMiB << " MiB), player peak "
            << peakPlayer / (1024 * 1024) << " MiB, " << kills << " kills, " << switches << " canary switches in 24 s"
            << std::endl;
  EXPECT_GE(kills, 1) << "the page was never killed";
  // Sampled four times a second: at 640 MB/s a page gets at most a few hundred MiB past its cap.
  EXPECT_LT(peakRenderer, (kCapMiB + 512) * 1024 * 1024);
  // The canary switches every 2 s all along (12 in 24 s).
  EXPECT_GE(switches, 9);
  EXPECT_TRUE(log.contains("loading it again")) << "the killed page was not loaded again";
}

TEST_F(WebPageFaults, APageAskingForDialogsInALoopStopsInOrderTwentyTimes) {
  const std::string body =
      "<body style='margin:0;background:#008080'><script>"
      "function ask() { for (var i = 0; i < 50; ++i) { alert('a' + i); confirm('c' + i); prompt('p' + i, 'x'); }"
      "  setTimeout(ask, 0); }"
      "ask();</script></body>";
  serve(Json::array({section("only", 0, 1920, Json::array({localPage("dialogs", body)}))}));
  ASSERT_TRUE(rig_.startServer({}, "console_log_level = warning\n"));
  const QString refused = "dialogs are refused";
  for (int round = 1; round <= 20; ++round) {
    const auto seen = rig_.log().count(refused);
    ASSERT_TRUE(rig_.startPlayer()) << "round " << round;
    ASSERT_TRUE(DisplayWindow::waitUntil([&] { return rig_.log().count(refused) > seen; }, 60000))
        << "round " << round << ": the page never asked";
    DisplayWindow::spin(300);  // stopped while the page goes on asking
    rig_.player().terminate();
    ASSERT_TRUE(rig_.player().waitForFinished(10000)) << "round " << round << ": the player did not end";
    EXPECT_EQ(rig_.player().exitStatus(), QProcess::NormalExit) << "round " << round;
    EXPECT_EQ(rig_.player().exitCode(), 0) << "round " << round;
    EXPECT_EQ(rig_.log().count(refused), seen + 1) << "round " << round << ": one line for the page";
  }
  EXPECT_FALSE(rig_.log().contains("Failed to load dialog"));
}

}  // namespace
}  // namespace korvanta::testing

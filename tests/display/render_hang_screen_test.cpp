// A render thread that hangs (a graphics driver or a decoder stuck in a frame) while the UI and
// worker threads go on: the real player under a notify socket of the test's own, its screen's
// record asked as an operator asks it.
#include <gtest/gtest.h>

#include <QProcessEnvironment>
#include <algorithm>

#include <nlohmann/json.hpp>

#include "display_support/display_window.h"
#include "display_support/player_rig.h"
#include "support/notify_socket.h"

namespace korvanta::testing {
namespace {

using nlohmann::ordered_json;

const QColor kTeal(0, 128, 128);

// The screen checks itself every 30 s from the start; the hold spans the first check with
// room on both sides. The UI thread waits for the held render thread at its next frame, so the
// check comes late (or its capture does not come back): either way the record is frozen.
constexpr int kHoldAfterMs = 20000, kHoldMs = 25000;

TEST(RenderHangScreen, AHeldRenderThreadStopsTheWatchdogBeatsAndTurnsTheRecordFrozen) {
  PlayerRig rig;
  ASSERT_TRUE(rig.valid());
  ASSERT_TRUE(rig.startServer({}, "console_log_level = info\n"));
  const ordered_json text = {{"id", "still-text"}, {"name", "still"}, {"type", "text"},
                             {"params", {{"text", ""}, {"backgroundcolor", "#FF008080"}, {"duration", 0}}}};
  rig.serveContents(PlayerRig::alwaysShown(
      {{"id", "still"}, {"modified_time", "1"}, {"name", "still"}, {"width", 1280}, {"height", 720},
       {"sections", {{{"id", "all"}, {"x", 0}, {"y", 0}, {"w", 1280}, {"h", 720}, {"sources", {text}}}}}}));

  NotifySocket socket(rig.homePath("notify"));
  ASSERT_TRUE(socket.bound());
  QProcessEnvironment env;
  env.insert("NOTIFY_SOCKET", socket.path());
  env.insert("WATCHDOG_USEC", "1500000");  // a beat every 500 ms
  env.insert("KORVANTA_TEST_CONTENT_FAULT", QString("hold-render:still:%1:%2").arg(kHoldAfterMs).arg(kHoldMs));
  ASSERT_TRUE(rig.startPlayer(env));
  ASSERT_TRUE(PlayerRig::screenShows(640, 360, kTeal, 60000)) << "the content never showed";
  const qint64 shown = socket.now();

  // Until the hold is over and the beats have come back for a few seconds.
  socket.waitFor("never sent", kHoldAfterMs + kHoldMs + 5000);
  const auto beats = socket.times("WATCHDOG=1");
  ASSERT_GE(beats.size(), 4u);
  qint64 longest = 0, silenceFrom = 0;
  for (size_t i = 1; i < beats.size(); ++i) {
    if (beats[i] - beats[i - 1] > longest) {
      longest = beats[i] - beats[i - 1];
      silenceFrom = beats[i - 1];
    }
  }
  // No beat for the hold (less a beat or two at its ends), and it fell where the hold was.
  EXPECT_GE(longest, kHoldMs - 2000) << "beats went on while the render thread hung";
  EXPECT_GE(silenceFrom, shown + kHoldAfterMs - 3000);
  EXPECT_LE(silenceFrom, shown + kHoldAfterMs + 3000);
  EXPECT_GE(std::count_if(beats.begin(), beats.end(), [&](qint64 at) { return at > silenceFrom + longest; }), 2)
      << "the beats did not come back";

  ASSERT_EQ(rig.ctl({"info", "screen"}), 0);
  const auto reply = nlohmann::json::parse(rig.ctlOutput().toStdString(), nullptr, false);
  ASSERT_TRUE(reply.is_object()) << rig.ctlOutput().toStdString();
  EXPECT_EQ(reply["data"].value("state", ""), "frozen") << reply.dump();
  EXPECT_TRUE(DisplayWindow::waitUntil([&] { return rig.log().contains("screen check: the screen is frozen: "); }))
      << "no line tells of it";
  rig.stop();
}

}  // namespace
}  // namespace korvanta::testing

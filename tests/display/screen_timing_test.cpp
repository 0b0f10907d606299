// The screen's timing and cost as seen from outside the player: the length of a fade read off the
// X screen, and the player's processor time (from /proc) while the screen holds still.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "display_support/display_window.h"
#include "display_support/player_rig.h"
#include "display_support/test_videos.h"

namespace korvanta::testing {
namespace {

using ordered_json = nlohmann::ordered_json;

const QColor kStill("#102040");

ordered_json textSource(const std::string& id, const std::string& colour, int durationMs) {
  return {{"id", id}, {"name", id}, {"type", "text"}, {"params", {{"text", ""}, {"backgroundcolor", colour}, {"duration", durationMs}}}};
}

ordered_json fullScreen(const std::string& id, const ordered_json& sources, int fadeMs = 2000) {
  return {{"id", id},
          {"modified_time", "2025-01-01T00:00:00"},
          {"name", id},
          {"width", 1920},
          {"height", 1080},
          {"sections", {{{"id", id + "-section"}, {"x", 0}, {"y", 0}, {"w", 1920}, {"h", 1080}, {"sources", sources},
                         {"setting", {{"transition_timer", fadeMs}}}}}}};
}

ordered_json schedule(const std::string& contentId, int layer) {
  return {{"id", "always-" + contentId}, {"content_id", contentId}, {"start_time", ""}, {"end_time", ""}, {"layer", layer}, {"layer_mode", 0}};
}

class ScreenTiming : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rig_.valid()); }

  void start(const ordered_json& contents) {
    rig_.serveContents(contents);
    ASSERT_TRUE(rig_.startServer());
    ASSERT_TRUE(rig_.startPlayer());
  }

  // A picture of one colour, served for an image source.
  ordered_json stillPicture() {
    QImage image(1920, 1080, QImage::Format_RGB32);
    image.fill(kStill);
    EXPECT_TRUE(QDir(rig_.serverRoot()).mkpath("media"));
    EXPECT_TRUE(image.save(rig_.serverRoot() + "/media/still.jpg", "JPEG", 95));
    return {{"id", "still"}, {"source_id", "4"}, {"name", "still"}, {"type", "image"}, {"url", "{{server}}/media/still.jpg"},
            {"save_name", "still.jpg"}, {"params", {{"duration", 0}}}};
  }

  bool showsStill(int timeoutMs = 60000) { return PlayerRig::screenShows(640, 360, kStill, timeoutMs, 12); }

  // Whether the connection sign shows in the bottom-left corner: white ink on the dark picture.
  static bool signShows(int timeoutMs) {
    return DisplayWindow::waitUntil([] {
      const QImage corner = PlayerRig::screen().copy(3, 720 - 33, 30, 30);
      for (int y = 0; y < corner.height(); ++y) {
        for (int x = 0; x < corner.width(); ++x) {
          if (corner.pixelColor(x, y).red() > kStill.red() + 40) return true;
        }
      }
      return false;
    }, timeoutMs);
  }

  // The player's processor time over 20 s, as a share of one core, once the signs of a new
  // layout have gone (5 s).
  double stillCpu(const char* what) {
    DisplayWindow::spin(8000);
    const double share = rig_.cpuShareOver(20);
    std::printf("player CPU over 20 s, %s: %.2f %% of one core\n", what, 100 * share);
    return share;
  }

  PlayerRig rig_;
};

// Read off the X screen: from the first sample that is no longer pure red to the first that is
// blue, the fade's length; between them, samples that are neither colour are blended.
TEST_F(ScreenTiming, AFadeLastsItsSetTimeAndZeroCuts) {
  struct Case {
    int fadeMs;
    qint64 shortest, longest;
  };
  for (const Case& test : {Case{2000, 1800, 2200}, Case{0, 0, 60}}) {
    PlayerRig rig;
    ASSERT_TRUE(rig.valid());
    rig.serveContents(PlayerRig::alwaysShown(
        fullScreen("fade", {textSource("red", "#FF0000", 4000), textSource("blue", "#0000FF", 4000)}, test.fadeMs)));
    ASSERT_TRUE(rig.startServer());
    ASSERT_TRUE(rig.startPlayer());
    ASSERT_TRUE(PlayerRig::screenShows(640, 360, Qt::red, 60000, 2)) << test.fadeMs << " ms: red never showed";
    QElapsedTimer clock;
    clock.start();
    qint64 left = -1, arrived = -1;
    int blended = 0, changes = 0;
    QColor last;
    while (arrived < 0 && clock.elapsed() < 15000) {
      const QColor pixel = PlayerRig::screenPixel(640, 360);
      const qint64 now = clock.elapsed();
      const bool red = pixel.red() >= 253 && pixel.blue() <= 2;
      const bool blue = pixel.blue() >= 250 && pixel.red() <= 5;
      if (left < 0 && !red) left = now;
      if (left >= 0 && blue) arrived = now;
      if (left >= 0 && !red && !blue) ++blended;
      // Each new shade is a new frame on the screen.
      if (left >= 0 && pixel != last) ++changes;
      last = pixel;
    }
    ASSERT_GE(arrived, 0) << test.fadeMs << " ms: blue never showed";
    const qint64 length = arrived - left;
    std::printf("fade set to %d ms: %lld ms on the X screen, %d blended samples, %d frames\n", test.fadeMs,
                static_cast<long long>(length), blended, changes);
    EXPECT_GE(length, test.shortest) << test.fadeMs << " ms fade";
    EXPECT_LE(length, test.longest) << test.fadeMs << " ms fade";
    if (test.fadeMs == 0) {
      EXPECT_EQ(blended, 0) << "a cut shows no blend";
    } else {
      // At most the display's 60 frames a second (and a few for the samples' own timing): a fade
      // that draws at every swap shows hundreds a second where the swap does not wait.
      EXPECT_LE(changes, length * 66 / 1000 + 3) << "frames during the fade over " << length << " ms";
    }
    rig.stop();
  }
}

TEST_F(ScreenTiming, AStillPictureCostsAlmostNothing) {
  start(PlayerRig::alwaysShown(fullScreen("still", ordered_json::array({stillPicture()}))));
  ASSERT_TRUE(showsStill()) << "the picture never showed";
  const double cpu = stillCpu("a still picture");
  ASSERT_GE(cpu, 0);
  EXPECT_LT(cpu, 0.02);
}

TEST_F(ScreenTiming, AnOfflineStillScreenWithItsSignCostsLittle) {
  start(PlayerRig::alwaysShown(fullScreen("still", ordered_json::array({stillPicture()}))));
  ASSERT_TRUE(showsStill()) << "the picture never showed";
  DisplayWindow::spin(2000);
  rig_.stop();
  rig_.stopServer();
  // Nothing the player knows resolves any more: it is offline and says so with its sign.
  QFile config(rig_.homePath("player.conf"));
  ASSERT_TRUE(config.open(QIODevice::Append));
  config.write("server_list_host = offline.invalid\nfallback_host = offline.invalid\n");
  config.close();
  ASSERT_TRUE(rig_.startPlayer());
  ASSERT_TRUE(showsStill(20000)) << "the stored picture did not come back offline";
  ASSERT_TRUE(signShows(30000)) << "no connection sign";
  const double cpu = stillCpu("an offline still picture with its sign");
  ASSERT_GE(cpu, 0);
  EXPECT_LT(cpu, 0.05);
}

TEST_F(ScreenTiming, TheWaitingScreenCostsLittle) {
  start({{"contents", ordered_json::array()}, {"schedules", ordered_json::array()}});
  ASSERT_TRUE(PlayerRig::screenShows(8, 8, QColor("#0b1d3a"), 20000)) << "the waiting screen never showed";
  const double cpu = stillCpu("the waiting screen");
  ASSERT_GE(cpu, 0);
  EXPECT_LT(cpu, 0.05);
}

TEST_F(ScreenTiming, ACoveredVideoCostsLittle) {
  ASSERT_TRUE(QDir(rig_.serverRoot()).mkpath("media"));
  ASSERT_TRUE(QFile::copy(colourVideo(), rig_.serverRoot() + "/media/clip.mp4"));
  const ordered_json video = {{"id", "clip"}, {"source_id", "1"}, {"name", "clip"}, {"type", "video"}, {"url", "{{server}}/media/clip.mp4"},
                              {"save_name", "clip.mp4"}, {"params", {{"duration", 0}}}};
  // A higher layer's opaque text over the whole looping video.
  start({{"contents", {fullScreen("video", ordered_json::array({video})), fullScreen("cover", ordered_json::array({textSource("cover", "#102040", 0)}))}},
         {"schedules", {schedule("video", 0), schedule("cover", 1)}}});
  ASSERT_TRUE(showsStill()) << "the cover never showed";
  // The video below is there: its file downloaded, its view made.
  ASSERT_TRUE(DisplayWindow::waitUntil([&] {
    QDirIterator files(rig_.homePath("data"), {"clip.mp4"}, QDir::Files, QDirIterator::Subdirectories);
    return files.hasNext();
  }, 30000)) << "the video was never downloaded";
  const double cpu = stillCpu("a covered video");
  ASSERT_GE(cpu, 0);
  EXPECT_LT(cpu, 0.05);
}

}  // namespace
}  // namespace korvanta::testing

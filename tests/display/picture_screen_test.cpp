// Pictures on the screen as people see it, read from the X server and /proc outside the player:
// a picture replaced in place never leaves the box empty, and a large photo costs the memory of
// the screen it fills, not of its own size.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QImage>

#include <nlohmann/json.hpp>

#include "display_support/display_window.h"
#include "display_support/player_rig.h"

namespace korvanta::testing {
namespace {

using Json = nlohmann::ordered_json;

class PictureScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig_.valid());
    ASSERT_TRUE(QDir(rig_.serverRoot()).mkpath("media"));
  }

  // A photo of one colour on the server, as JPEG.
  void servePicture(const QString& name, QSize size, const QColor& colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(rig_.serverRoot() + "/media/" + name, "JPEG"));
  }

  // An image source of `name`; an empty "id" makes every such source the same view's.
  static Json picture(const std::string& name, int durationMs) {
    return {{"id", ""},
            {"source_id", ""},
            {"name", name},
            {"type", "image"},
            {"url", "{{server}}/media/" + name},
            {"save_name", name},
            {"params", {{"duration", durationMs}}}};
  }

  // One full-screen section of `sources`, cut from one to the next.
  void show(const Json& sources) {
    const Json content = {{"id", "pictures"}, {"modified_time", "1"}, {"width", 1920}, {"height", 1080},
                          {"sections", {{{"id", "all"}, {"x", 0}, {"y", 0}, {"w", 1920}, {"h", 1080},
                                         {"setting", {{"transition_timer", 0}}}, {"sources", sources}}}}};
    rig_.serveContents(PlayerRig::alwaysShown(content));
    ASSERT_TRUE(rig_.startServer({}, "console_log_level = error\n"));
    ASSERT_TRUE(rig_.startPlayer());
  }

  PlayerRig rig_;
};

TEST_F(PictureScreen, APictureReplacedInPlaceNeverLeavesTheBoxEmpty) {
  // Large enough that the next one takes several frames to decode.
  servePicture("red.jpg", {5000, 2812}, Qt::red);
  servePicture("blue.jpg", {5000, 2812}, Qt::blue);
  show(Json::array({picture("red.jpg", 1500), picture("blue.jpg", 1500)}));
  ASSERT_TRUE(PlayerRig::screenShows(640, 360, Qt::red, 60000, 40)) << "the first picture never showed";
  // Four switches, each pixel read as fast as the X server answers.
  int reads = 0, switches = 0, empty = 0;
  bool wasRed = true;
  QColor strange;
  QElapsedTimer watch;
  watch.start();
  while (watch.elapsed() < 6500) {
    const QColor seen = PlayerRig::screenPixel(640, 360);
    ++reads;
    const bool red = nearColor(seen, Qt::red, 40), blue = nearColor(seen, Qt::blue, 40);
    if (!red && !blue) {
      ++empty;
      strange = seen;
    } else if (red != wasRed) {
      ++switches;
      wasRed = red;
    }
  }
  EXPECT_GE(switches, 3) << "the section did not rotate";
  EXPECT_EQ(empty, 0) << "of " << reads << " reads, last seen " << strange.name().toStdString();
  EXPECT_FALSE(rig_.log().contains("SourceImage")) << rig_.log().toStdString();
}

TEST_F(PictureScreen, ALargePhotoCostsTheMemoryOfTheScreenNotItsOwn) {
  // 6000 x 4000 pixels would hold 96 MB decoded in full; the 1280 x 720 screen shows 1080 x 720.
  servePicture("photo.jpg", {6000, 4000}, Qt::red);
  show(Json::array({picture("photo.jpg", 0)}));
  ASSERT_TRUE(PlayerRig::screenShows(640, 360, Qt::red, 60000, 40)) << "the photo never showed";
  DisplayWindow::spin(2000);
  const int64_t peakKb = rig_.memoryKb("VmHWM"), heldKb = rig_.memoryKb("VmRSS");
  std::printf("player memory showing a 6000 x 4000 photo: %lld MB held, %lld MB at its peak\n",
              static_cast<long long>(heldKb / 1024), static_cast<long long>(peakKb / 1024));
  ASSERT_GT(peakKb, 0);
#if !defined(__SANITIZE_ADDRESS__)
  // A screen of one small picture peaks at about 200 MB; the photo decoded whole raised it by
  // 180 MB.
  EXPECT_LT(peakKb, 280 * 1024);
#endif
  EXPECT_FALSE(rig_.log().contains("SourceImage")) << rig_.log().toStdString();
}

}  // namespace
}  // namespace korvanta::testing

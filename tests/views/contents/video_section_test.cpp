#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <functional>

#include "display_support/display_window.h"
#include "display_support/section_scene.h"
#include "display_support/test_videos.h"
#include "views/contents/content_section_state.h"
#include "views/contents/sources/source_video.h"

namespace korvanta::testing {
namespace {

Json video(int64_t shownMs, Json extra = Json::object()) {
  Json source = {{"type", "video"}, {"name", "clip"}, {"save_name", "clip.mp4"}, {"duration", kColourVideoMs},
                 {"params", {{"duration", shownMs}}}};
  for (auto& [key, value] : extra.items()) source[key] = value;
  return source;
}

// Sections of videos: the test video installed as the section's file.
class VideoSection : public SectionScene {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QDir().mkpath(folder.filePath("contents/video")));
    ASSERT_TRUE(QFile::copy(colourVideo(), clip()));
    SectionScene::SetUp();
  }

  QString clip() const { return folder.filePath("contents/video/clip.mp4"); }

  QColor centre() { return display.pixel(640, 360); }
  // Generous: a player opening its first file on a loaded machine (or under a sanitizer) is slow.
  bool shows(const std::function<bool(const QColor&)>& what, int timeoutMs = 15000) {
    return DisplayWindow::waitUntil([&] { return what(centre()); }, timeoutMs);
  }
  static bool isMagenta(const QColor& pixel) { return nearColor(pixel, kMagenta); }
  std::vector<VideoSource*> videos() { return itemsOf<VideoSource>(); }
};

TEST_F(VideoSection, AVideoOfItsOwnLengthHandsOverAtItsEnd) {
  play(Json::array({video(kColourVideoMs), magentaSource(60000)}), 0);
  ASSERT_TRUE(shows([](const QColor& c) { return secondOfColourVideo(c) == 0; }));
  QElapsedTimer playing;
  playing.start();
  ASSERT_TRUE(shows(isMagenta, kColourVideoMs + 3000));
  // Its end comes in its last second; a loaded machine may draw the switch a little later.
  EXPECT_GE(playing.elapsed(), 2800);
  EXPECT_LE(playing.elapsed(), kColourVideoMs + 1500);
}

TEST_F(VideoSection, AShorterShownTimeHandsOverOnTheTimer) {
  play(Json::array({video(1500), magentaSource(60000)}), 0);
  ASSERT_TRUE(shows([](const QColor& c) { return secondOfColourVideo(c) == 0; }));
  side.advance(1499);
  DisplayWindow::spin(200);
  EXPECT_GE(secondOfColourVideo(centre()), 0);
  side.advance(1);
  EXPECT_TRUE(shows(isMagenta, 2000));
}

TEST_F(VideoSection, AVideoThatCannotPlayIsHandedOverOnTheTimer) {
  QFile file(clip());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write("this is not a video\n");
  file.close();
  play(Json::array({video(1500), magentaSource(60000)}), 0);
  ASSERT_TRUE(shows([](const QColor& c) { return isBlack(c); }));
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return !side.sender().logs().empty(); }));
  side.advance(1500);
  EXPECT_TRUE(shows(isMagenta, 2000));
}

TEST_F(VideoSection, TheOnlySourceLoopsWithoutABlackFrame) {
  play(Json::array({video(kColourVideoMs)}), 0);
  ASSERT_TRUE(shows([](const QColor& c) { return secondOfColourVideo(c) == 0; }));
  int frames = 0, black = 0, lastSecond = 0;
  bool looped = false;
  std::string seen;
  // Until the loop and a little after it; a loaded machine plays slower than real time.
  QElapsedTimer watch, afterLoop;
  watch.start();
  while (watch.elapsed() < 20000 && !(looped && afterLoop.elapsed() > 500)) {
    const QColor pixel = centre();
    const int second = secondOfColourVideo(pixel);
    ++frames;
    seen += std::to_string(second) + " ";
    black += isBlack(pixel) || second < 0;
    if (!looped && second >= 0 && second < lastSecond) {  // back to an earlier second
      looped = true;
      afterLoop.start();
    }
    if (second >= 0) lastSecond = second;
  }
  EXPECT_TRUE(looped) << "seconds seen: " << seen;
  EXPECT_EQ(black, 0) << "of " << frames << " frames read back; seconds seen: " << seen;
  EXPECT_EQ(videos().size(), 1u);
}

// The fade from a picture into a video made ahead runs into the video's first frame: red shows
// throughout (magenta to red). Both slots fade at once, so the middle of any fade dims to about
// three quarters (191 of 255 here); a fade into a black box dims to a quarter.
TEST_F(VideoSection, TheFadeRunsIntoTheFirstFrameOfAVideoMadeAhead) {
  play(Json::array({magentaSource(5000), video(kColourVideoMs)}), 500);
  ASSERT_TRUE(shows(isMagenta));
  side.advance(5000 - ContentSectionState::kPrepareMs);
  ASSERT_TRUE(DisplayWindow::waitUntil([&] {
    const auto found = videos();
    return found.size() == 1 && found[0]->showing();
  })) << "the next video was not made ahead";
  EXPECT_TRUE(isMagenta(centre())) << "the video made ahead stays unseen";
  side.advance(ContentSectionState::kPrepareMs);
  int frames = 0, dimmed = 0;
  QColor worst = kMagenta;
  // Through the 500 ms fade and after it, on the side's clock.
  for (int step = 0; step < 32; ++step) {
    side.advance(25);
    const QColor pixel = centre();
    ++frames;
    if (pixel.red() < 150) {
      ++dimmed;
      worst = pixel;
    }
  }
  EXPECT_EQ(dimmed, 0) << "of " << frames << " frames; e.g. " << worst.name().toStdString();
  EXPECT_TRUE(shows([](const QColor& c) { return secondOfColourVideo(c) == 1; }, 2000)) << "the video plays on";
}

}  // namespace
}  // namespace korvanta::testing

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMediaPlayer>
#include <functional>

#include "display_support/display_window.h"
#include "display_support/section_scene.h"
#include "display_support/test_videos.h"
#include "views/contents/content_layer.h"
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
  // Through the 500 ms fade and after it, on the side's clock; few read-backs, so that the video
  // (in real time) is still in its red first second.
  for (int step = 0; step < 8; ++step) {
    side.advance(75);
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

// A content on top whose opaque text hides the whole video content below it.
class CoveredVideo : public VideoSection {
 protected:
  Json videoContent(Json sources) const {
    return {{"id", "video"}, {"width", 1280}, {"height", 720},
            {"sections", Json::array({{{"x", 0}, {"y", 0}, {"w", 1280}, {"h", 720}, {"sources", std::move(sources)},
                                       {"setting", {{"transition_timer", 0}}}}})}};
  }
  static Json cover() {
    return {{"id", "cover"}, {"width", 1280}, {"height", 720},
            {"sections", Json::array({{{"x", 0}, {"y", 0}, {"w", 1280}, {"h", 720}, {"sources", Json::array({magentaSource(0)})}}})}};
  }
  void showLayer(const Json& contents) {
    showContents(layer, contents);
    side.settle();
    // The views look for cover on the side's clock.
    side.advance(SourceView::kCoverCheckMs);
  }
  const MediaPlayerHost* player() {
    const auto found = videos();
    return found.size() == 1 ? found[0]->player() : nullptr;
  }
  bool playerIs(QMediaPlayer::PlaybackState state) {
    return DisplayWindow::waitUntil([&] { return player() && player()->playbackState() == state; }, 5000);
  }
};

TEST_F(CoveredVideo, IsPausedWhileCoveredAndGoesOnWhereItWas) {
  showLayer(Json::array({videoContent(Json::array({video(kColourVideoMs)}))}));
  ASSERT_TRUE(shows([](const QColor& c) { return secondOfColourVideo(c) == 1; })) << "the video never played";

  showLayer(Json::array({cover(), videoContent(Json::array({video(kColourVideoMs)}))}));
  ASSERT_TRUE(playerIs(QMediaPlayer::PausedState)) << "a covered video plays on";
  EXPECT_TRUE(isMagenta(centre()));
  EXPECT_TRUE(videos()[0]->covered());
  const qint64 at = player()->position();
  DisplayWindow::spin(1500);
  side.advance(1500);
  EXPECT_EQ(player()->playbackState(), QMediaPlayer::PausedState);
  EXPECT_NEAR(static_cast<double>(player()->position()), static_cast<double>(at), 100.0) << "it moved on while covered";

  showLayer(Json::array({videoContent(Json::array({video(kColourVideoMs)}))}));
  ASSERT_TRUE(playerIs(QMediaPlayer::PlayingState)) << "the video did not go on when shown again";
  EXPECT_FALSE(videos()[0]->covered());
  // From where it was, not from its start: the second it was paused in, or the next.
  const int second = static_cast<int>(at / 1000);
  EXPECT_TRUE(shows([&](const QColor& c) { const int now = secondOfColourVideo(c); return now == second || now == second + 1; }, 3000));
  EXPECT_GE(player()->position(), at);
}

// A fade runs into view: the half-seen content above hides nothing, and the video plays on.
TEST_F(CoveredVideo, AContentFadingAboveIsNoCover) {
  showLayer(Json::array({videoContent(Json::array({video(kColourVideoMs)}))}));
  ASSERT_TRUE(shows([](const QColor& c) { return secondOfColourVideo(c) >= 0; }));
  Json fading = cover();
  fading["sections"][0]["sources"] = Json::array({magentaSource(5000), {{"type", "text"}, {"params", {{"text", ""}, {"backgroundcolor", "#FF00FF00"}, {"duration", 5000}}}}});
  fading["sections"][0]["setting"] = {{"transition_timer", 2000}};
  showLayer(Json::array({fading, videoContent(Json::array({video(kColourVideoMs)}))}));
  ASSERT_TRUE(playerIs(QMediaPlayer::PausedState));
  side.advance(5000 - SourceView::kCoverCheckMs + 500);  // a quarter into the fade
  EXPECT_TRUE(playerIs(QMediaPlayer::PlayingState)) << "a video seen through a fade must play";
}

// Covered for its whole turn, a video of its own length still hands over after that length.
TEST_F(CoveredVideo, StillHandsOverAfterItsLength) {
  showLayer(Json::array({cover(), videoContent(Json::array({video(kColourVideoMs), magentaSource(60000)}))}));
  ASSERT_TRUE(playerIs(QMediaPlayer::PausedState)) << "a covered video plays on";
  // Its end is due in the last whole second of its length from when it was covered (the first
  // check, at kCoverCheckMs).
  const int64_t due = (kColourVideoMs / 1000) * 1000;
  side.advance(due - 100);
  EXPECT_EQ(videos().size(), 1u) << "handed over before its length";
  side.advance(200);
  EXPECT_TRUE(DisplayWindow::waitUntil([&] { return videos().empty(); }, 3000)) << "the section waits for a covered video's end";
}

}  // namespace
}  // namespace korvanta::testing

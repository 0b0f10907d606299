/*
 * Plays real clips, a stream without a length and broken files through VideoSource and checks what
 * the window shows, when the view reports its end and when it gives up its player. Most tests put
 * a file into the temporary content folder, load a view over it, wait in real time with waitUntil
 * or spin, and read pixels back; the colour of a pixel tells which second of the clip is showing.
 * Waits that belong to the view's own timers move with side_.advance instead, so one test may use
 * both clocks.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMediaPlayer>
#include <QTemporaryDir>
#include <memory>

#include "display_support/display_window.h"
#include "display_support/test_pictures.h"
#include "display_support/test_videos.h"
#include "services/file_manager.h"
#include "support/virtual_side.h"
#include "views/contents/content_values.h"
#include "views/contents/display_context.h"
#include "views/contents/sources/source_video.h"

namespace korvanta::testing {
namespace {

// Generous: a player opening its first file on a loaded machine (or under a sanitizer) is slow.
constexpr int kOpenMs = 15000;

// Linux lists one entry per thread in /proc/self/task; names that start with a dot are the
// folder's own links and are not counted. Returns -1 when the folder cannot be opened.
int threadsOfThisProcess() {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
  closedir(tasks);
  return count;
}

// Video views over a content folder of their own, filling a 1280x720 (16:9) window; their
// timers in virtual time, their players in real time.
class SourceVideoTest : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, so folder_ already has its path when files_
  // reads it, and files_ exists when context_ takes it.
  SourceVideoTest()
      : files_(std::make_shared<FileManager>(FileManager::fromJson({{"app_path", folder_.path().toStdString()}}))),
        context_(files_) {
    QDir().mkpath(folder_.filePath("contents/video"));
  }

  QString clip() const { return folder_.filePath("contents/video/clip.mp4"); }
  // QFile::copy does not overwrite, so a second call in one test fails. A failed ASSERT leaves
  // just this helper; the test itself runs on.
  void installVideo() { ASSERT_TRUE(QFile::copy(colourVideo(), clip())); }
  void installThumbnail(Qt::GlobalColor colour, QSize size = {64, 36}) {
    QImage thumbnail(size, QImage::Format_RGB32);
    thumbnail.fill(colour);
    ASSERT_TRUE(thumbnail.save(folder_.filePath("contents/video/clip.png")));
  }

  // Builds the view through QML. With playing false it is a view made ahead, and file names what
  // the source points to, whether or not it exists on disk. The result is null when the loaded
  // item is no VideoSource, so tests assert on it before they read from it.
  VideoSource* load(bool loop, bool playing = true, const char* file = "clip.mp4") {
    const Json source = {{"type", "video"}, {"name", "clip"}, {"save_name", file},
                         {"duration", kColourVideoMs}, {"params", {{"duration", kColourVideoMs}}}};
    auto* item = window_.load("import QtQuick\nimport Korvanta.Display\nSourceVideo {}",
                              {{"source", QVariant::fromValue(SourceValue::read(source))},
                               {"display", QVariant::fromValue(&context_)},
                               {"loop", loop},
                               {"playing", playing}});
    return qobject_cast<VideoSource*>(item);
  }

  int secondAt(int x, int y) { return secondOfColourVideo(window_.pixel(x, y)); }

  std::vector<std::string> errorLines() const { return side_.sender().messages(LogLevel::error); }

  // Destroyed in reverse order: window_ goes first, while the context its views point to, the
  // files and the folder are still there, and side_ outlives them all.
  VirtualSide side_;
  QTemporaryDir folder_;
  std::shared_ptr<FileManager> files_;
  DisplayContext context_;
  DisplayWindow window_;
};

TEST(VideoThumbnail, SamePathWithThePngExtension) {
  EXPECT_EQ(VideoSource::getThumbnailFile("/c/video/clip.mp4"), "/c/video/clip.png");
  EXPECT_EQ(VideoSource::getThumbnailFile("/c/video/clip.tar.mp4"), "/c/video/clip.tar.png");
  EXPECT_EQ(VideoSource::getThumbnailFile("/c/video/clip"), "/c/video/clip.png");
}

TEST_F(SourceVideoTest, PlaysItsFramesStretchedToTheBox) {
  installVideo();
  VideoSource* view = load(false);
  ASSERT_TRUE(view);
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return view->showing(); }, kOpenMs));
  // One grab serves the centre and the corners, so a frame change between reads cannot make them
  // differ.
  const QImage first = window_.grab();
  const int second = secondOfColourVideo(first.pixelColor(640, 360));
  // The first grab must show a second from 0 to 2, so that a later one is left for the clip to
  // move on to.
  ASSERT_GE(second, 0);
  ASSERT_LT(second, 3) << "the first grab came too late to see a change";
  // The 4:3 picture fills the 16:9 box: its corners show the same colour as its centre.
  for (const auto& [x, y] : {std::pair{2, 2}, {1277, 2}, {2, 717}, {1277, 717}}) {
    EXPECT_EQ(secondOfColourVideo(first.pixelColor(x, y)), second) << x << "," << y;
  }
  DisplayWindow::spin(1000);
  const int later = secondAt(640, 360);
  EXPECT_GT(later, second) << "a second later another frame shows";
  EXPECT_EQ(view->player()->playbackState(), QMediaPlayer::PlayingState);
}

// Samples the screen while the clip runs, once without and once with looping. A drop from a higher
// second to a lower one means a restart, so reading 0, 1, 2, 3, 0 sets startedAgain at the last
// step.
TEST_F(SourceVideoTest, EndsOnceInItsLastSecondUnlessItLoops) {
  installVideo();
  for (const bool loop : {false, true}) {
    VideoSource* view = load(loop);
    ASSERT_TRUE(view);
    std::vector<qint64> endsAt;
    QObject::connect(view, &SourceView::ended, [&] { endsAt.push_back(view->player()->position()); });
    int lastSecond = -1;
    bool startedAgain = false;
    // Until the player has played the whole file (a loaded machine plays slower than real time),
    // then a little longer, for an end reported twice or a loop.
    const auto played = [&] {
      const int second = secondAt(640, 360);
      startedAgain = startedAgain || (second >= 0 && second < lastSecond);  // back to an earlier second
      if (second >= 0) lastSecond = second;
      return loop ? startedAgain : view->player()->mediaStatus() == QMediaPlayer::EndOfMedia;
    };
    DisplayWindow::waitUntil(played, 20000);
    // Sampling goes on through this extra second, as a restart in it would be missed by a plain
    // pause.
    QElapsedTimer more;
    more.start();
    while (more.elapsed() < 1000) played();
    if (loop) {
      EXPECT_TRUE(endsAt.empty());
      EXPECT_TRUE(startedAgain) << "the looping video starts over after its last second";
    } else {
      ASSERT_EQ(endsAt.size(), 1u);
      EXPECT_GE(endsAt[0], 3000);
      EXPECT_LE(endsAt[0], kColourVideoMs);
      EXPECT_FALSE(startedAgain);
    }
    // The connected lambda writes to this round's endsAt, so the view has to go before the vector
    // does.
    delete view;
  }
  EXPECT_TRUE(errorLines().empty());
}

// The player reports a duration of 0 for the stream. It still reaches the end of its media, and
// the test shows that this alone does not make the view report an end.
TEST_F(SourceVideoTest, AStreamWithoutAKnownLengthNeverEnds) {
  ASSERT_TRUE(QFile::copy(colourStream(), folder_.filePath("contents/video/clip.ts")));
  VideoSource* view = load(false, true, "clip.ts");
  ASSERT_TRUE(view);
  int ends = 0;
  QObject::connect(view, &SourceView::ended, [&] { ++ends; });
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return view->showing(); }, kOpenMs));
  EXPECT_TRUE(DisplayWindow::waitUntil([&] { return view->player()->mediaStatus() == QMediaPlayer::EndOfMedia; },
                                       kColourVideoMs + 3000));
  DisplayWindow::spin(300);
  EXPECT_EQ(view->player()->duration(), 0);
  EXPECT_EQ(ends, 0);
  EXPECT_TRUE(errorLines().empty());
}

TEST_F(SourceVideoTest, AViewMadeAheadWaitsOnItsFirstFrameUntilItPlays) {
  installVideo();
  VideoSource* view = load(false, false);
  ASSERT_TRUE(view);
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return view->showing(); }, kOpenMs));
  // Longer than one second of the clip: had the player been running, the picture would have left
  // second 0 by now.
  DisplayWindow::spin(1200);
  EXPECT_EQ(secondAt(640, 360), 0);
  EXPECT_EQ(view->player()->position(), 0);
  view->setPlaying(true);
  EXPECT_TRUE(DisplayWindow::waitUntil([&] { return secondAt(640, 360) == 1; }, 3000));
}

TEST_F(SourceVideoTest, AMissingVideoShowsItsThumbnailAndAsksForTheDownloadsOnce) {
  installThumbnail(Qt::red);
  VideoSource* view = load(false);
  ASSERT_TRUE(view);
  EXPECT_TRUE(DisplayWindow::waitUntil([&] { return nearColor(window_.pixel(640, 360), Qt::red); }));
  EXPECT_EQ(view->player(), nullptr);
  // The request is due 1000 ms of virtual time after loading: at 999 nothing is sent, and one more
  // millisecond sends it.
  side_.advance(999);
  EXPECT_TRUE(side_.sender().ofType(EventType::CONTENT_DOWNLOAD).empty());
  side_.advance(1);
  ASSERT_EQ(side_.sender().ofType(EventType::CONTENT_DOWNLOAD).size(), 1u);
  EXPECT_EQ(side_.sender().ofType(EventType::CONTENT_DOWNLOAD)[0].event->object, true);
}

// Each axis is limited on its own to the box in device pixels, and a file is not decoded larger
// than it is. At a ratio of 2 the box is 2560x1440, so 3000x2000 gives 2560x1440 while 64x36 stays
// 64x36.
TEST_F(SourceVideoTest, TheThumbnailIsDecodedForTheBox) {
  struct Case {
    const char* what;
    QSize file;
    QSize decoded;  // at one device pixel a unit
  };
  const Case cases[] = {
      {"larger than the box", {3000, 2000}, {1280, 720}},
      {"smaller: stretched when drawn, not decoded larger", {64, 36}, {64, 36}},
      {"wider only", {2560, 360}, {1280, 360}},
  };
  const qreal ratio = window_.window().effectiveDevicePixelRatio();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(folder_.filePath("contents/video/clip.png"));
    installThumbnail(Qt::red, c.file);
    VideoSource* view = load(false);
    ASSERT_TRUE(view);
    EXPECT_TRUE(DisplayWindow::waitUntil([&] { return !view->thumbnail()->image().isNull(); }));
    const QSize expected(std::min(c.file.width(), qRound(c.decoded.width() * ratio)),
                         std::min(c.file.height(), qRound(c.decoded.height() * ratio)));
    EXPECT_EQ(view->thumbnail()->image().size(), expected);
    // A point near the bottom right corner turns red when the picture fills the box, which the
    // 64x36 file does by stretching.
    EXPECT_TRUE(DisplayWindow::waitUntil([&] { return nearColor(window_.pixel(1270, 710), Qt::red); }));
    delete view;
  }
  EXPECT_TRUE(errorLines().empty());
}

// 9000 x 8000 is 72 million pixels, over the limit. The file names that size without holding the
// pixels, so the refusal has to come from the stated size.
TEST_F(SourceVideoTest, AThumbnailOverTheSizeLimitIsRefusedForABlackBox) {
  // A PNG header naming 9000 x 8000 pixels.
  QFile file(folder_.filePath("contents/video/clip.png"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(pngNamingSize(9000, 8000));
  file.close();
  // White behind the view: the black read at the end must then come from the view.
  window_.window().setColor(Qt::white);
  VideoSource* view = load(false);
  ASSERT_TRUE(view);
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return !errorLines().empty(); }));
  const auto lines = errorLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("9000 x 8000 pixels, over the limit of 64 megapixels"), std::string::npos) << lines[0];
  EXPECT_TRUE(view->thumbnail()->image().isNull());
  EXPECT_TRUE(nearColor(window_.pixel(640, 360), Qt::black));
}

TEST_F(SourceVideoTest, WithoutAThumbnailABlackBox) {
  window_.window().setColor(Qt::white);
  ASSERT_TRUE(load(false));
  EXPECT_TRUE(DisplayWindow::waitUntil([&] { return nearColor(window_.pixel(640, 360), Qt::black); }));
}

// Files that do not play: the error line once, the thumbnail, and the video's turn ends (after
// its own length, or where its data runs out) so that a section waiting for it moves on.
TEST_F(SourceVideoTest, AFileThatDoesNotPlayLogsAndKeepsThePlaceholder) {
  QFile video(colourVideo());
  ASSERT_TRUE(video.open(QIODevice::ReadOnly));
  const QByteArray whole = video.readAll();
  // runsOutEarly tells which clock ends the turn: true when the player meets the end of its data
  // in real time, false when the view's own timer has to run the full length.
  struct Case {
    const char* what;
    QByteArray bytes;
    bool runsOutEarly;
  };
  const std::vector<Case> cases = {
      {"text named .mp4", "this is not a video\n", false},
      {"header cut short", whole.left(2000), false},
      {"data cut short", whole.left(whole.size() * 2 / 5), true},
  };
  installThumbnail(Qt::magenta);
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    side_.sender().clear();
    QFile file(clip());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(test.bytes);
    file.close();
    VideoSource* view = load(false);
    ASSERT_TRUE(view);
    int ends = 0;
    QObject::connect(view, &SourceView::ended, [&] { ++ends; });
    ASSERT_TRUE(DisplayWindow::waitUntil([&] { return !errorLines().empty(); }, kColourVideoMs + 3000));
    const auto lines = errorLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("source (clip): ", 0), 0u) << lines[0];
    EXPECT_TRUE(DisplayWindow::waitUntil([&] { return nearColor(window_.pixel(640, 360), Qt::magenta); }));
    EXPECT_FALSE(view->showing());
    // By the time the error is logged, the clip with cut data has already ended its turn; the
    // other two end exactly kColourVideoMs of virtual time after loading.
    if (test.runsOutEarly) {
      EXPECT_EQ(ends, 1);
    } else {
      side_.advance(kColourVideoMs - 1);
      EXPECT_EQ(ends, 0);
      side_.advance(1);
      EXPECT_EQ(ends, 1);
    }
    delete view;
  }
}

// The media back end blocks the thread that releases a playing player for about a third of a
// second: none of it may fall on the UI thread, which draws every other thing on the screen.
TEST_F(SourceVideoTest, ReleasingAPlayingPlayerDoesNotHoldTheUiThread) {
  installVideo();
  delete load(false);  // the media framework's first start is not what is measured
  DisplayWindow::spin(300);
  for (const char* how : {"taken out of the scene", "deleted"}) {
    SCOPED_TRACE(how);
    VideoSource* view = load(false);
    ASSERT_TRUE(view);
    ASSERT_TRUE(DisplayWindow::waitUntil([&] { return view->showing(); }, kOpenMs));
    // A first frame can show before playback runs, and it is a playing player whose release is
    // slow.
    ASSERT_TRUE(DisplayWindow::waitUntil([&] { return view->player()->playbackState() == QMediaPlayer::PlayingState; }));
    DisplayWindow::spin(300);
    QElapsedTimer released;
    released.start();
    if (QString(how) == "deleted") {
      delete view;
    } else {
      view->setParentItem(nullptr);
    }
    const qint64 releaseMs = released.elapsed();
    EXPECT_LT(releaseMs, 50);
    if (QString(how) != "deleted") delete view;
    // Lets the release finish before the next round is timed.
    DisplayWindow::spin(500);
  }
}

TEST_F(SourceVideoTest, RemovingAPlayingViewReleasesItsPlayer) {
  installVideo();
  // The media framework keeps some threads of its own once it has played anything.
  delete load(false);
  DisplayWindow::spin(500);
  const int before = threadsOfThisProcess();
  VideoSource* view = load(false);
  ASSERT_TRUE(view);
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return view->showing(); }, kOpenMs));
  const int playing = threadsOfThisProcess();
  EXPECT_GT(playing, before) << "a playing pipeline runs threads of its own";
  // Out of the scene it lets its player go at once; put back, it plays again.
  QQuickItem* parent = view->parentItem();
  view->setParentItem(nullptr);
  // No wait before these checks: the player goes and comes back within the setParentItem calls
  // themselves.
  EXPECT_EQ(view->player(), nullptr);
  view->setParentItem(parent);
  ASSERT_NE(view->player(), nullptr);
  EXPECT_TRUE(DisplayWindow::waitUntil([&] { return view->showing(); }, kOpenMs));
  delete view;
  // At most the baseline and not exactly it, since threads counted there may have ended meanwhile.
  // The last count in the message is read again after the wait.
  EXPECT_TRUE(DisplayWindow::waitUntil([&] { return threadsOfThisProcess() <= before; }, 3000))
      << "before " << before << ", playing " << playing << ", after " << threadsOfThisProcess();
}

}  // namespace
}  // namespace korvanta::testing

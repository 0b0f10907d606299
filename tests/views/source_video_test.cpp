/*
 * Checks what a video view does when no player is at work: it shows the thumbnail or a black box,
 * asks for a missing file and reports its end. Each fixture test puts files into a temporary
 * content folder, loads the view through QML and moves a virtual clock, while drawing is awaited
 * in real time.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <memory>

#include "display_support/display_window.h"
#include "services/file_manager.h"
#include "support/virtual_side.h"
#include "views/content_values.h"
#include "views/display_context.h"
#include "views/source_video.h"

namespace korvanta::testing {
namespace {

// Video views (without a player: the thumbnail for the video's length) over a content folder of
// their own, in virtual time.
class SourceVideoTest : public ::testing::Test {
 protected:
  // The file manager is built from the folder's path and the context from the file manager, so
  // these members must stay declared in that order.
  SourceVideoTest()
      : files_(std::make_shared<FileManager>(FileManager::fromJson({{"app_path", folder_.path().toStdString()}}))),
        context_(files_) {
    // Saving an image or opening a file does not create missing directories.
    QDir().mkpath(folder_.filePath("contents/video"));
  }

  VideoSource* load(bool loop, int64_t lengthMs = 3000) {
    const Json source = {{"type", "video"}, {"save_name", "clip.mp4"}, {"duration", lengthMs}, {"params", {{"duration", lengthMs}}}};
    auto* item = window_.load("import QtQuick\nimport Korvanta.Display\nSourceVideo {}",
                              {{"source", QVariant::fromValue(SourceValue::read(source))},
                               {"display", QVariant::fromValue(&context_)},
                               {"loop", loop}});
    return qobject_cast<VideoSource*>(item);
  }

  VirtualSide side_;
  QTemporaryDir folder_;
  std::shared_ptr<FileManager> files_;
  DisplayContext context_;
  // Declared last and so destroyed first, while the context its views point to still exists.
  DisplayWindow window_;
};

// Only the last extension is replaced, and a name without one gets .png appended.
TEST(VideoThumbnail, SamePathWithThePngExtension) {
  EXPECT_EQ(VideoSource::getThumbnailFile("/c/video/clip.mp4"), "/c/video/clip.png");
  EXPECT_EQ(VideoSource::getThumbnailFile("/c/video/clip.tar.mp4"), "/c/video/clip.tar.png");
  EXPECT_EQ(VideoSource::getThumbnailFile("/c/video/clip"), "/c/video/clip.png");
}

TEST_F(SourceVideoTest, AMissingVideoShowsItsThumbnailAndAsksForTheDownloadsOnce) {
  QImage thumbnail(64, 36, QImage::Format_RGB32);
  thumbnail.fill(Qt::red);
  ASSERT_TRUE(thumbnail.save(folder_.filePath("contents/video/clip.png")));
  ASSERT_TRUE(load(false));
  EXPECT_TRUE(DisplayWindow::waitUntil([&] { return nearColor(window_.pixel(640, 360), Qt::red); }));
  // Drawing took no virtual time, so the request is due exactly 1000 ms after loading.
  side_.advance(999);
  EXPECT_TRUE(side_.sender().ofType(EventType::CONTENT_DOWNLOAD).empty());
  side_.advance(1);
  ASSERT_EQ(side_.sender().ofType(EventType::CONTENT_DOWNLOAD).size(), 1u);
  EXPECT_EQ(side_.sender().ofType(EventType::CONTENT_DOWNLOAD)[0].event->object, true);
}

TEST_F(SourceVideoTest, WithoutAThumbnailABlackBox) {
  // Opening for writing creates an empty file. That it exists is enough to prevent the download
  // request, even after twice the delay.
  QFile video(folder_.filePath("contents/video/clip.mp4"));
  ASSERT_TRUE(video.open(QIODevice::WriteOnly));
  // On a white window the black box can be told from the background.
  window_.window().setColor(Qt::white);
  ASSERT_TRUE(load(false));
  EXPECT_TRUE(DisplayWindow::waitUntil([&] { return nearColor(window_.pixel(640, 360), Qt::black); }));
  side_.advance(2000);
  EXPECT_TRUE(side_.sender().ofType(EventType::CONTENT_DOWNLOAD).empty());
}

TEST_F(SourceVideoTest, EndsAfterItsLengthUnlessItLoops) {
  for (const bool loop : {false, true}) {
    VideoSource* view = load(loop);
    ASSERT_TRUE(view);
    int ends = 0;
    QObject::connect(view, &SourceView::ended, [&] { ++ends; });
    side_.advance(2999);
    EXPECT_EQ(ends, 0);
    side_.advance(60000);
    EXPECT_EQ(ends, loop ? 0 : 1) << "loop " << loop;
    // Deleting the view also drops the connection, whose lambda refers to this round's counter.
    delete view;
  }
}

}  // namespace
}  // namespace korvanta::testing

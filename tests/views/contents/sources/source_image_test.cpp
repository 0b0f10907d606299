#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRect>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "display_support/display_window.h"
#include "display_support/test_pictures.h"
#include "services/file_manager.h"
#include "support/virtual_side.h"
#include "views/contents/content_values.h"
#include "views/contents/display_context.h"
#include "views/contents/sources/source_image.h"

namespace korvanta::testing {
namespace {

// Image views over a content folder of their own, in virtual time.
class SourceImageTest : public ::testing::Test {
 protected:
  SourceImageTest()
      : files_(std::make_shared<FileManager>(FileManager::fromJson(
            {{"app_path", folder_.path().toStdString()},
             {"content_path", folder_.filePath("contents").toStdString()}}))),
        context_(files_) {
    QDir().mkpath(folder_.filePath("contents/image"));
  }

  // A picture of one colour in the content folder's image folder, in the format its name ends in.
  void writeImage(const QString& name, QSize size, const QColor& color) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    ASSERT_TRUE(image.save(folder_.filePath("contents/image/" + name)));
  }

  static QVariant sourceSaved(const std::string& saveName) {
    const Json source = {{"type", "image"}, {"save_name", saveName}, {"params", {{"duration", 5000}}}};
    return QVariant::fromValue(SourceValue::read(source));
  }

  // An image view of a source saved as `saveName`, filling the window.
  QQuickItem* load(const std::string& saveName) {
    return window_.load("import QtQuick\nimport Korvanta.Display\nSourceImage {}",
                        {{"source", sourceSaved(saveName)}, {"display", QVariant::fromValue(&context_)}});
  }

  // The view's picture once it is ready.
  QImage shown(QQuickItem* view) {
    EXPECT_TRUE(DisplayWindow::waitUntil([&] { return view->property("ready").toBool(); }));
    return window_.grab();
  }

  size_t downloadRequests() const { return side_.sender().ofType(EventType::CONTENT_DOWNLOAD).size(); }

  VirtualSide side_;
  QTemporaryDir folder_;
  std::shared_ptr<FileManager> files_;
  DisplayContext context_;
  DisplayWindow window_;  // its views go before the context they use
};

TEST_F(SourceImageTest, FittedDownNeverUpAndCentred) {
  struct Case {
    const char* name;
    QSize size;
    QRect painted;  // where the picture lies in the 1280 x 720 window
  };
  const Case cases[] = {
      {"wider than the box", {2560, 720}, {0, 180, 1280, 360}},
      {"taller than the box", {400, 1440}, {540, 0, 200, 720}},
      {"larger both ways", {2560, 2880}, {320, 0, 640, 720}},
      {"smaller", {200, 100}, {540, 310, 200, 100}},
      {"same aspect as the box", {640, 360}, {320, 180, 640, 360}},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A name per picture: the toolkit keeps decoded pictures by their address for a while.
    const QString name = QString("picture-%1.png").arg(++number);
    writeImage(name, c.size, Qt::red);
    QQuickItem* view = load(name.toStdString());
    ASSERT_TRUE(view);
    // Decoded off the UI thread: not ready before the event loop hands the picture over.
    EXPECT_FALSE(view->property("ready").toBool());
    const QImage image = shown(view);
    const QRect inside = c.painted.adjusted(3, 3, -3, -3);
    for (const QPoint point : {inside.topLeft(), inside.topRight(), inside.bottomLeft(), inside.bottomRight(),
                               inside.center()}) {
      EXPECT_TRUE(nearColor(image.pixelColor(point), Qt::red)) << point.x() << "," << point.y();
    }
    // Outside the picture the window's background stays.
    const QRect outside = c.painted.adjusted(-3, -3, 3, 3);
    for (const QPoint point : {QPoint(outside.left(), inside.center().y()), QPoint(outside.right(), inside.center().y()),
                               QPoint(inside.center().x(), outside.top()), QPoint(inside.center().x(), outside.bottom())}) {
      if (!image.rect().contains(point)) continue;
      EXPECT_TRUE(nearColor(image.pixelColor(point), Qt::black)) << point.x() << "," << point.y();
    }
    delete view;
  }
  EXPECT_EQ(downloadRequests(), 0u);
}

TEST_F(SourceImageTest, NewSourceInPlaceShowsItsFile) {
  // A section hands a view of the same key and kind its next source instead of a new view.
  writeImage("red.png", {64, 64}, Qt::red);
  writeImage("blue.png", {64, 64}, Qt::blue);
  QQuickItem* view = load("red.png");
  ASSERT_TRUE(view);
  EXPECT_TRUE(nearColor(shown(view).pixelColor(640, 360), Qt::red));
  view->setProperty("source", sourceSaved("blue.png"));
  EXPECT_FALSE(view->property("ready").toBool());
  EXPECT_TRUE(nearColor(shown(view).pixelColor(640, 360), Qt::blue));
}

TEST_F(SourceImageTest, APictureIsDecodedForItsBoxNotAtItsFullSize) {
  // 3000 x 2000 would hold 24 MB as decoded pixels; the 1280 x 720 box shows 1080 x 720 of them.
  writeImage("photo.jpg", {3000, 2000}, Qt::red);
  auto* view = qobject_cast<ImageSource*>(load("photo.jpg"));
  ASSERT_TRUE(view);
  const QImage image = shown(view);
  const qreal ratio = window_.window().effectiveDevicePixelRatio();
  EXPECT_EQ(view->picture()->image().size(), (QSizeF(1080, 720) * ratio).toSize());
  // Centred: x 100 to 1180.
  for (const int x : {104, 640, 1175}) EXPECT_TRUE(nearColor(image.pixelColor(x, 360), Qt::red)) << x;
  for (const int x : {96, 1184}) EXPECT_TRUE(nearColor(image.pixelColor(x, 360), Qt::black)) << x;
  // Its box grows: decoded again for the larger box, never past the file.
  window_.window().resize(1920, 1080);
  view->setSize({1920, 1080});
  EXPECT_TRUE(DisplayWindow::waitUntil([&] { return view->picture()->image().height() == qRound(1080 * ratio); }));
  EXPECT_TRUE(side_.sender().logs().empty());
}

TEST_F(SourceImageTest, APictureOverTheSizeLimitIsRefusedWithAnErrorLine) {
  // 9000 x 8000 pixels (72 megapixels): a PNG header naming the size, and no pixels.
  QFile file(folder_.filePath("contents/image/huge.png"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(pngNamingSize(9000, 8000));
  file.close();
  auto* view = qobject_cast<ImageSource*>(load("huge.png"));
  ASSERT_TRUE(view);
  const QImage image = shown(view);
  EXPECT_TRUE(view->picture()->image().isNull());
  EXPECT_TRUE(nearColor(image.pixelColor(640, 360), Qt::black));
  const auto logs = side_.sender().logs();
  ASSERT_EQ(logs.size(), 1u);
  const auto message = logs[0].value("message", "");
  EXPECT_NE(message.find("huge.png is 9000 x 8000 pixels, over the limit of 64 megapixels"), std::string::npos) << message;
  side_.advance(2000);
  EXPECT_EQ(downloadRequests(), 0u);
}

TEST_F(SourceImageTest, APictureReplacedInPlaceStaysUntilTheNextIsDecoded) {
  // Large enough that decoding the next one takes several frames.
  writeImage("red.jpg", {4000, 2250}, Qt::red);
  writeImage("blue.jpg", {4000, 2250}, Qt::blue);
  QQuickItem* view = load("red.jpg");
  ASSERT_TRUE(view);
  ASSERT_TRUE(nearColor(shown(view).pixelColor(640, 360), Qt::red, 20));
  for (const char* next : {"blue.jpg", "red.jpg"}) {
    SCOPED_TRACE(next);
    view->setProperty("source", sourceSaved(next));
    const QColor wanted = QString(next) == "blue.jpg" ? QColor(Qt::blue) : QColor(Qt::red);
    const QColor before = wanted == QColor(Qt::blue) ? QColor(Qt::red) : QColor(Qt::blue);
    int frames = 0, empty = 0;
    while (!view->property("ready").toBool() && frames < 1000) {
      const QColor seen = window_.pixel(640, 360);
      ++frames;
      if (!nearColor(seen, before, 20) && !nearColor(seen, wanted, 20)) ++empty;
      DisplayWindow::spin(1);
    }
    EXPECT_EQ(empty, 0) << "of " << frames << " frames while the next picture was decoded";
    EXPECT_TRUE(nearColor(window_.pixel(640, 360), wanted, 20));
  }
}

TEST_F(SourceImageTest, BurstOfMissingFilesMakesOneRequestAfterTheLast) {
  QQuickItem* first = load("missing-1.png");
  ASSERT_TRUE(first);
  side_.advance(400);
  ASSERT_TRUE(load("missing-2.png"));
  side_.advance(500);
  ASSERT_TRUE(load("missing-3.png"));
  side_.advance(999);
  EXPECT_EQ(downloadRequests(), 0u);
  side_.advance(1);
  const auto sent = side_.sender().ofType(EventType::CONTENT_DOWNLOAD);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].event->object, Json(true));
  EXPECT_EQ(sent[0].atMs, 1900);
  // Nothing to wait for, nothing shown.
  EXPECT_TRUE(first->property("ready").toBool());
  EXPECT_TRUE(nearColor(window_.pixel(640, 360), Qt::black));
  side_.advance(5000);
  EXPECT_EQ(downloadRequests(), 1u);
}

TEST_F(SourceImageTest, UnreadableFileLeavesTheBoxEmpty) {
  QFile file(folder_.filePath("contents/image/garbage.png"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(4096, '\x5a'));
  file.close();
  QQuickItem* view = load("garbage.png");
  ASSERT_TRUE(view);
  const QImage image = shown(view);
  for (const QPoint point : {QPoint(640, 360), QPoint(3, 3), QPoint(1276, 716)}) {
    EXPECT_TRUE(nearColor(image.pixelColor(point), Qt::black)) << point.x() << "," << point.y();
  }
  const auto logs = side_.sender().logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0]["message"].get<std::string>().find("garbage.png"), std::string::npos) << logs[0].dump();
  // The file is there: nothing to download.
  side_.advance(2000);
  EXPECT_EQ(downloadRequests(), 0u);
}

TEST_F(SourceImageTest, NameOutsideTheImageFolderIsRefused) {
  // A picture the content must not reach, beside the content folder.
  QImage secret(QSize(64, 64), QImage::Format_RGB32);
  secret.fill(Qt::red);
  ASSERT_TRUE(secret.save(folder_.filePath("secret.png"), "PNG"));
  for (const char* name : {"../../secret.png", "", ".."}) {
    SCOPED_TRACE(name);
    side_.sender().clear();
    QQuickItem* view = load(name);
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->property("ready").toBool());
    EXPECT_TRUE(nearColor(shown(view).pixelColor(640, 360), Qt::black));
    EXPECT_EQ(side_.sender().logs().size(), 1u);
    side_.advance(2000);
    EXPECT_EQ(downloadRequests(), 0u);
    delete view;
  }
}

TEST_F(SourceImageTest, AnSvgPictureDrawsOnlyPicturesOfTheContentFolder) {
  QImage secret(QSize(64, 64), QImage::Format_RGB32);
  secret.fill(Qt::red);
  ASSERT_TRUE(secret.save(folder_.filePath("secret.png"), "PNG"));
  writeImage("inside.png", {64, 64}, Qt::green);
  // 200 x 100: the picture from outside on the left half, the one inside on the right.
  const QByteArray svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="200" height="100">)"
      R"(<image x="0" y="0" width="100" height="100" xlink:href="file://)" + QFile::encodeName(folder_.filePath("secret.png")) +
      R"("/><image x="100" y="0" width="100" height="100" xlink:href="image/inside.png"/></svg>)";
  QFile file(folder_.filePath("contents/image/picture.svg"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(svg);
  file.close();
  QQuickItem* view = load("picture.svg");
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->property("ready").toBool());
  const QImage image = shown(view);
  // Centred at its size: x 540 to 740, y 310 to 410.
  EXPECT_TRUE(nearColor(image.pixelColor(590, 360), Qt::black)) << image.pixelColor(590, 360).name().toStdString();
  EXPECT_TRUE(nearColor(image.pixelColor(690, 360), Qt::green)) << image.pixelColor(690, 360).name().toStdString();
  EXPECT_TRUE(nearColor(image.pixelColor(745, 360), Qt::black));
  const auto logs = side_.sender().logs();
  ASSERT_EQ(logs.size(), 1u);
  const auto message = logs[0].value("message", "");
  EXPECT_NE(message.find("a reference of its SVG picture was refused"), std::string::npos) << message;
  EXPECT_NE(message.find("secret.png"), std::string::npos) << message;
}

}  // namespace
}  // namespace korvanta::testing

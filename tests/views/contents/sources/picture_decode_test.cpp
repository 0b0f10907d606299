/*
 * Checks how a picture file is decoded for a box: how many pixels it yields, at what size it is
 * shown and when it is refused. Each test writes its own file into the fixture's temporary folder,
 * passes the path to decodePicture with a box, a pixel ratio and a fit, then compares the returned
 * sizes or the error text. Files are either real encoded pictures or a bare PNG header, which
 * names a large size without needing the pixels.
 */
#include "views/contents/sources/picture_decode.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include "display_support/test_pictures.h"

namespace korvanta::testing {
namespace {

// Pictures written for a case: decoded again, they must come out bounded by the box.
class PictureDecodeTest : public ::testing::Test {
 protected:
  // A turn is written as metadata beside the pixels, so the stored size stays `size` and only a
  // reader that applies the turn sees the sides swapped.
  QString write(const QString& name, QSize size, const char* format,
                QImageIOHandler::Transformations turn = QImageIOHandler::TransformationNone) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString path = folder_.filePath(name);
    QImageWriter writer(path, format);
    writer.setTransformation(turn);
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return path;
  }

  // The file is closed, and its buffered bytes written out, when `file` goes out of scope, before
  // the caller decodes it.
  QString pngHeaderOnly(const QString& name, quint32 width, quint32 height) {
    const QString path = folder_.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pngNamingSize(width, height));
    return path;
  }

  QTemporaryDir folder_;
};

TEST_F(PictureDecodeTest, DecodedAtMostAtTheBoxTimesThePixelRatioNeverMore) {
  struct Case {
    const char* what;
    QSize file;
    const char* format;
    QSizeF box;
    qreal ratio;
    PictureFit fit;
    QSize decoded;
    QSizeF shown;
  };
  // Contain takes the smaller of the two scales: 3000 x 2000 in 1280 x 720 gives 720 / 2000 =
  // 0.36, so 1080 x 720. A ratio of 2 doubles the decoded pixels but not the shown size, and the
  // file's own pixels cap them: 1600 x 900 stays whole where 2560 x 1440 would fit.
  const Case cases[] = {
      {"a large photo in a smaller box", {3000, 2000}, "jpeg", {1280, 720}, 1, PictureFit::Contain, {1080, 720}, {1080, 720}},
      {"the same on a screen of 2 pixels a unit", {3000, 2000}, "jpeg", {1280, 720}, 2, PictureFit::Contain, {2160, 1440}, {1080, 720}},
      {"wider than the box", {2560, 720}, "png", {1280, 720}, 1, PictureFit::Contain, {1280, 360}, {1280, 360}},
      {"smaller than the box: never scaled up", {400, 300}, "png", {1280, 720}, 2, PictureFit::Contain, {400, 300}, {400, 300}},
      {"more pixels a unit than the file holds", {1600, 900}, "png", {1280, 720}, 2, PictureFit::Contain, {1600, 900}, {1280, 720}},
      {"stretched: each way on its own", {2000, 500}, "png", {1280, 720}, 1, PictureFit::Stretch, {1280, 500}, {1280, 720}},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString path = write(QString("picture-%1.%2").arg(++number).arg(c.format), c.file, c.format);
    const DecodedPicture decoded = decodePicture(path, c.box, c.ratio, c.fit);
    EXPECT_TRUE(decoded.error.isEmpty()) << decoded.error.toStdString();
    EXPECT_EQ(decoded.image.size(), c.decoded);
    EXPECT_EQ(decoded.shownSize, c.shown);
    EXPECT_EQ(decoded.fullSize, c.file);
  }
}

TEST_F(PictureDecodeTest, APhotoTurnedByItsMetadataIsBoundedUpright) {
  // Stored 600 x 400, to be shown turned a quarter: 400 wide, 600 high.
  const QString path = write("turned.jpg", {600, 400}, "jpeg", QImageIOHandler::TransformationRotate90);
  // Upright the scale is 300 / 600 = 0.5, so 400 x 600 becomes 200 x 300.
  const DecodedPicture decoded = decodePicture(path, {300, 300}, 1, PictureFit::Contain);
  ASSERT_TRUE(decoded.error.isEmpty()) << decoded.error.toStdString();
  EXPECT_EQ(decoded.fullSize, QSize(400, 600));
  EXPECT_EQ(decoded.image.size(), QSize(200, 300));
  EXPECT_EQ(decoded.shownSize, QSizeF(200, 300));
}

TEST_F(PictureDecodeTest, APictureOverTheLimitIsRefusedBeforeItIsDecoded) {
  struct Case {
    quint32 width, height;
    bool overTheLimit;
  };
  // The header alone: a file at the limit gets as far as its (missing) pixels.
  const Case cases[] = {{8000, 8000, false}, {8001, 8000, true}, {30000, 30000, true}};
  // 8000 x 8000 is exactly 64,000,000 pixels and still allowed; one more column makes 64,008,000.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const QString path = pngHeaderOnly(QString("header-%1x%2.png").arg(c.width).arg(c.height), c.width, c.height);
    const DecodedPicture decoded = decodePicture(path, {1280, 720}, 1, PictureFit::Contain);
    EXPECT_TRUE(decoded.image.isNull());
    ASSERT_FALSE(decoded.error.isEmpty());
    // Every case fails with a null image, so only the message tells a refusal for size from
    // missing pixels.
    EXPECT_EQ(decoded.error.contains("over the limit of 64 megapixels"), c.overTheLimit) << decoded.error.toStdString();
    if (c.overTheLimit) {
      EXPECT_TRUE(decoded.error.contains(QString("%1 x %2").arg(c.width).arg(c.height)));
    }
  }
}

TEST_F(PictureDecodeTest, AFileThatIsNoPictureSaysSo) {
  QFile file(folder_.filePath("garbage.jpg"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(4096, '\x5a'));
  // Closing writes out the buffered bytes before the file is read by its name.
  file.close();
  const DecodedPicture decoded = decodePicture(file.fileName(), {1280, 720}, 1, PictureFit::Contain);
  EXPECT_TRUE(decoded.image.isNull());
  EXPECT_TRUE(decoded.error.startsWith("cannot be read as a picture")) << decoded.error.toStdString();
}

}  // namespace
}  // namespace korvanta::testing

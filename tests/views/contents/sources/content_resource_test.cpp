/*
 * Checks which files a content may read and what an SVG may pull in through its picture
 * references. The fixture builds a content folder with good files, links, a FIFO and an oversized
 * file, and puts one file outside it. Tests then read or decode through a ContentResource bound to
 * that folder and compare the result with the refusals it collected. Refusals pile up on the
 * object, so each table case makes its own.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <string>
#include <sys/stat.h>

#include "views/contents/sources/content_resource.h"

namespace korvanta::testing {
namespace {

// The encoded bytes are compared directly with what is read back, so the same size and colour must
// encode to the same bytes each time.
QByteArray png(QSize size, const QColor& colour) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(colour);
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return buffer.data();
}

// An SVG of 100x50 with two pictures side by side: `left` and `right` are their references.
QByteArray twoPictures(const QString& left, const QString& right, const QByteArray& prologue = "") {
  return prologue + R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="100" height="50">)"
                    R"(<image x="0" y="0" width="50" height="50" xlink:href=")" +
         left.toUtf8() + R"("/><image x="50" y="0" width="50" height="50" xlink:href=")" + right.toUtf8() + R"("/></svg>)";
}

// A content folder ("contents") beside a secret that must never be read, with the kinds of
// file a reference may meet.
class ContentResourceTest : public ::testing::Test {
 protected:
  // The folder has to exist before the files and links are made in it. One link leaves the folder
  // and one stays inside, which separates where a link points from the mere fact that it is a
  // link.
  void SetUp() override {
    ASSERT_TRUE(QDir(home_.path()).mkpath("contents/image"));
    write("secret.png", png({10, 10}, Qt::red));
    write("contents/image/green.png", png({10, 10}, Qt::green));
    ASSERT_TRUE(QFile::link(home_.filePath("secret.png"), folder("image/link-out.png")));
    ASSERT_TRUE(QFile::link(folder("image/green.png"), folder("image/link-in.png")));
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    // A reader that opened it plainly would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder("image/fifo.png")).constData(), 0600), 0);
    QFile big(folder("image/big.png"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // One byte above the limit, the smallest size that has to be refused.
    ASSERT_TRUE(big.resize(ContentResource::kFileLimit + 1));
  }

  // An empty argument gives the content folder itself, without a trailing slash.
  QString folder(const QString& relative = "") const {
    return home_.filePath("contents") + (relative.isEmpty() ? "" : "/" + relative);
  }
  // A failed assertion here only leaves this helper. The test is marked as failed, but its body
  // goes on.
  void write(const QString& relative, const QByteArray& bytes) {
    QFile file(home_.filePath(relative));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }

  // Removed with everything in it when the fixture goes, and each test gets a fresh one.
  QTemporaryDir home_;
};

TEST_F(ContentResourceTest, OnlyRegularFilesInsideTheContentFolderAreRead) {
  struct Case {
    QString reference;
    const char* refusal;  // a word of the refusal, or null when the file is read
  };
  // The expected word tells the reasons apart. "outside" is a local path that leaves the folder
  // once dots and links are resolved, as with image/../../secret.png. "regular" is something
  // inside that is not a plain file, such as the directory "image". "content folder" covers
  // references that are not local files, including a file URL with a host name, even when its path
  // lies inside.
  const Case cases[] = {
      {"image/green.png", nullptr},
      {QUrl::fromLocalFile(folder("image/green.png")).toString(), nullptr},
      {"image/link-in.png", nullptr},
      {"file:///etc/passwd", "outside"},
      {"/etc/passwd", "outside"},
      {"../secret.png", "outside"},
      {"image/../../secret.png", "outside"},
      {"image/link-out.png", "outside"},
      {"file:///dev/zero", "outside"},
      {"/dev/urandom", "outside"},
      {"image/fifo.png", "regular"},
      {"image", "regular"},
      {"image/big.png", "larger"},
      {"image/missing.png", "exist"},
      {"http://127.0.0.1:9/green.png", "content folder"},
      {"https://example.com/green.png", "content folder"},
      {"qrc:/korvanta/korvanta.js", "content folder"},
      {"file://otherhost" + folder("image/green.png"), "content folder"},
      {"data:text/plain,abc", "content folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference.toStdString());
    ContentResource resources(folder());
    QElapsedTimer took;
    took.start();
    const auto bytes = resources.readFile(QUrl(c.reference));
    // Catches a read that waits on the FIFO or keeps reading from an endless device.
    EXPECT_LT(took.elapsed(), 1000) << "a read that waits";
    ASSERT_EQ(bytes.has_value(), c.refusal == nullptr) << resources.refusals().join("; ").toStdString();
    if (bytes) {
      // The three accepted references all lead to green.png, the link included, so one expected
      // content serves them all.
      EXPECT_EQ(*bytes, png({10, 10}, Qt::green));
      EXPECT_TRUE(resources.refusals().isEmpty());
    } else {
      ASSERT_EQ(resources.refusals().size(), 1);
      EXPECT_TRUE(resources.refusals().front().contains(c.refusal)) << resources.refusals().front().toStdString();
      // Only the first 20 characters of the reference are looked for, so the test does not demand
      // that a long one be quoted in full.
      EXPECT_TRUE(resources.refusals().front().contains(c.reference.left(20)));
    }
  }
}

TEST_F(ContentResourceTest, AMissingContentFolderReadsNothing) {
  // With no folder to be inside of, both a relative reference and an existing absolute file are
  // refused, and each leaves its own entry.
  ContentResource resources(home_.filePath("nowhere"));
  EXPECT_FALSE(resources.readFile(QUrl("image/green.png")));
  EXPECT_FALSE(resources.readFile(QUrl::fromLocalFile(home_.filePath("secret.png"))));
  EXPECT_EQ(resources.refusals().size(), 2);
}

TEST_F(ContentResourceTest, SvgPicturesDrawOnlyConfinedPictures) {
  const QString secret = QUrl::fromLocalFile(home_.filePath("secret.png")).toString();
  const QString inlined = "data:image/png;base64," + QString::fromLatin1(png({10, 10}, Qt::green).toBase64());
  // Green under a picture from outside: drawn, it would be red.
  const QByteArray nestedSvg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="50" height="50">)"
      R"(<rect width="50" height="50" fill="#00ff00"/><image width="50" height="50" xlink:href=")" +
      secret.toUtf8() + R"("/></svg>)";
  // Wraps the SVG in a data reference, so the outer document carries a second one with a reference
  // of its own.
  const QString nestedData = "data:image/svg+xml;base64," + QString::fromLatin1(nestedSvg.toBase64());
  struct Case {
    const char* name;
    QByteArray svg;
    QColor left, right;  // what each half shows; transparent where nothing is drawn
    int refusals;
  };
  const QColor none = Qt::transparent;
  // A refused picture leaves its half transparent and the other half still draws, so one bad
  // reference does not spoil the image. The inlined SVG shows its green ground with the red
  // picture left out, for one refusal. The entity is declared but never used, and it neither stops
  // the drawing nor counts as a refusal.
  const Case cases[] = {
      {"a file inside and a picture inlined", twoPictures("image/green.png", inlined), Qt::green, Qt::green, 0},
      {"a file outside", twoPictures(secret, "image/green.png"), none, Qt::green, 1},
      {"a symlink out and a device", twoPictures("image/link-out.png", "file:///dev/zero"), none, none, 2},
      {"a FIFO and a remote host", twoPictures("image/fifo.png", "http://127.0.0.1:9/x.png"), none, none, 2},
      // An inlined SVG is confined in its turn.
      {"an SVG inlined that refers outside", twoPictures(nestedData, "image/green.png"), Qt::green, Qt::green, 1},
      {"an external entity in the document type",
       twoPictures("image/green.png", "image/green.png",
                   "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [<!ENTITY secret SYSTEM \"file:///etc/passwd\">]>\n"),
       Qt::green, Qt::green, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ContentResource resources(folder());
    // Converted to a format with alpha, so that an undrawn half compares equal to transparent.
    const QImage image = resources.decodeImage(c.svg).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(100, 50));
    // The samples at x 25 and 75 are the centres of the two halves, away from the blended edge
    // between them.
    EXPECT_EQ(image.pixelColor(25, 25), c.left) << image.pixelColor(25, 25).name(QColor::HexArgb).toStdString();
    EXPECT_EQ(image.pixelColor(75, 25), c.right) << image.pixelColor(75, 25).name(QColor::HexArgb).toStdString();
    EXPECT_EQ(resources.refusals().size(), c.refusals) << resources.refusals().join("; ").toStdString();
  }
}

TEST_F(ContentResourceTest, EveryPictureReferenceOfAnSvgIsConfined) {
  // However the reference is spelt, nothing of it is left for the SVG renderer to open.
  const char* svgs[] = {
      R"(<svg xmlns="http://www.w3.org/2000/svg"><image href="file:///etc/passwd"/></svg>)",
      R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:l="http://www.w3.org/1999/xlink"><image l:href="/etc/passwd"/></svg>)",
      R"(<svg xmlns:s="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"><s:image xlink:href="/etc/passwd"/></svg>)",
      R"(<svg xmlns="http://www.w3.org/2000/svg"><filter id="f"><feImage href="/etc/passwd"/></filter></svg>)",
  };
  // The four spellings are a plain href, an unusual prefix for the xlink namespace, a prefixed
  // image element and a filter's feImage. Matching on literal names such as "xlink:href" would
  // miss some of them. Each holds one reference, hence exactly one refusal.
  for (const char* svg : svgs) {
    SCOPED_TRACE(svg);
    ContentResource resources(folder());
    const auto confined = resources.confineSvg(svg);
    ASSERT_TRUE(confined);
    EXPECT_FALSE(confined->contains("passwd")) << confined->toStdString();
    EXPECT_EQ(resources.refusals().size(), 1);
  }
  // A fragment of the document itself is kept.
  ContentResource resources(folder());
  // References starting with "#" point into the same document and open no file, so they are no
  // refusal.
  const auto kept = resources.confineSvg(R"(<svg xmlns="http://www.w3.org/2000/svg"><use href="#a"/><image href="#b"/></svg>)");
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->contains("#a"));
  EXPECT_TRUE(resources.refusals().isEmpty());
}

TEST_F(ContentResourceTest, AnSvgIsKnownByItsNameOrItsFirstBytes) {
  // Whitespace before the element: the first bytes do not tell, the name does.
  const QByteArray svg = QByteArray(8192, ' ') + twoPictures("image/green.png", "image/green.png");
  struct Case {
    const char* name;
    QByteArray bytes;
    bool svg;
  };
  // Either sign is enough. The first file is known by its name alone, as 8192 spaces push the
  // element past the first bytes. The second has no SVG content at all, and its capitals show that
  // case does not matter. The third has a PNG name but begins with SVG markup.
  const Case cases[] = {
      {"picture.svg", svg, true},
      {"picture.SVGZ", "not even gzip", true},
      {"named.png", twoPictures("image/green.png", "image/green.png"), true},
      {"photo.png", png({10, 10}, Qt::green), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(QString("contents/image/") + c.name, c.bytes);
    EXPECT_EQ(ContentResource::isSvgFile(folder(QString("image/") + c.name)), c.svg);
  }
  // The name does not say SVG, so the first bytes would have to be read. For a FIFO the answer
  // must be false without waiting for a writer.
  EXPECT_FALSE(ContentResource::isSvgFile(folder("image/fifo.png")));
}

TEST_F(ContentResourceTest, AnSvgThatIsNoXmlIsNotDrawn) {
  ContentResource resources(folder());
  // The document breaks off inside a tag. The result is a null image and not a partial drawing.
  EXPECT_TRUE(resources.decodeImage("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><rect").isNull());
  // Here the image element is never closed, so the document is not well formed and no confined
  // text is returned.
  EXPECT_FALSE(resources.confineSvg("<svg><image href='a'></svg>"));
}

}  // namespace
}  // namespace korvanta::testing

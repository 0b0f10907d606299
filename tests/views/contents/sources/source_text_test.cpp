#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRect>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "display_support/display_window.h"
#include "services/file_manager.h"
#include "support/virtual_side.h"
#include "views/contents/content_values.h"
#include "views/contents/display_context.h"

namespace korvanta::testing {
namespace {

// The pixels of `area` that count as ink: where they lie and how many there are.
struct Ink {
  QRect bounds;  // empty when there is none
  int count = 0;
};

Ink scan(const QImage& image, const QRect& area, const std::function<bool(const QColor&)>& isInk) {
  Ink ink;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (!isInk(image.pixelColor(x, y))) continue;
      ink.bounds |= QRect(x, y, 1, 1);
      ++ink.count;
    }
  }
  return ink;
}

// Ink: what differs from the background.
Ink inkOn(const QImage& image, const QColor& background, const QRect& area) {
  return scan(image, area, [&](const QColor& pixel) { return !nearColor(pixel, background, 40); });
}

class SourceTextTest : public ::testing::Test {
 protected:
  // A text view of `params` filling a box of `size` at the window's top-left corner, drawn
  // once it is ready.
  QImage show(const Json& params, QSize size = {1280, 720}) {
    const Json source = {{"type", "text"}, {"params", params}};
    QQuickItem* item = window_.load("import QtQuick\nimport Korvanta.Display\nSourceText {}",
                                    {{"source", QVariant::fromValue(SourceValue::read(source))},
                                     {"display", QVariant::fromValue(&context_)}});
    if (!item) return {};
    item->setSize(size);
    EXPECT_TRUE(DisplayWindow::waitUntil([&] { return item->property("ready").toBool(); }, 10000));
    QImage image = window_.grab();
    delete item;
    return image;
  }

  // The messages logged so far.
  std::vector<std::string> logged() const {
    std::vector<std::string> messages;
    for (const auto& log : side_.sender().logs()) messages.push_back(log.value("message", ""));
    return messages;
  }

  VirtualSide side_;
  QTemporaryDir folder_;
  std::shared_ptr<FileManager> files_ = std::make_shared<FileManager>(FileManager::fromJson(
      {{"app_path", folder_.path().toStdString()}, {"content_path", folder_.filePath("contents").toStdString()}}));
  DisplayContext context_{files_};
  DisplayWindow window_;
  const QRect box_{0, 0, 1280, 720};
};

Json plain(const std::string& fontalign) {
  return {{"text", "Korvanta"}, {"size", 40.0}, {"fontcolor", "#ffffff"}, {"fontalign", fontalign}};
}

TEST_F(SourceTextTest, FontalignPlacesTheBlockCaseSensitively) {
  // Where the centre of the ink lies, in thirds of the box: 0, 1, 2 from left or top.
  struct Case {
    const char* fontalign;
    int column;
    int row;
  };
  const Case cases[] = {
      {"center", 1, 1},       {"right", 2, 1},        {"Right", 0, 1}, {"topCenter", 1, 0},
      {"bottomCenter", 1, 2}, {"", 0, 1},             {"CENTER", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fontalign);
    const QRect ink = inkOn(show(plain(c.fontalign)), Qt::black, box_).bounds;
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_EQ(ink.center().x() * 3 / box_.width(), c.column) << ink.center().x();
    EXPECT_EQ(ink.center().y() * 3 / box_.height(), c.row) << ink.center().y();
  }
  // At the edges themselves, not merely in the outer thirds.
  EXPECT_GT(inkOn(show(plain("right")), Qt::black, box_).bounds.right(), 1260);
  EXPECT_LT(inkOn(show(plain("Right")), Qt::black, box_).bounds.left(), 20);
  EXPECT_LT(inkOn(show(plain("topCenter")), Qt::black, box_).bounds.top(), 20);
  EXPECT_GT(inkOn(show(plain("bottomCenter")), Qt::black, box_).bounds.bottom(), 700);
}

TEST_F(SourceTextTest, HtmlIgnoresSizeColourAndShadow) {
  const Json common = {{"text", "Korvanta"}, {"size", 40.0}, {"backgroundcolor", "#ffffff"},
                       {"hasshadow", true}, {"shadowcolor", "#ff0000"}, {"shadowdx", 30.0}};
  Json asPlain = common;
  asPlain["fontcolor"] = "#000000";
  Json asHtml = common;
  asHtml["html"] = true;
  asHtml["fontcolor"] = "#ffffff";  // would be invisible on white if it applied

  const QRect plainInk = inkOn(show(asPlain), Qt::white, box_).bounds;
  const QImage htmlImage = show(asHtml);
  const QRect htmlInk = inkOn(htmlImage, Qt::white, box_).bounds;
  ASSERT_FALSE(plainInk.isEmpty());
  ASSERT_FALSE(htmlInk.isEmpty());
  EXPECT_LT(htmlInk.height() * 2, plainInk.height()) << htmlInk.height() << " vs " << plainInk.height();
  // Dark glyphs (a text item's default colour) and no red shadow; edges of glyphs may carry
  // coloured fringes, so the shadow is told by how much red there is.
  const auto red = [](const QColor& pixel) { return pixel.red() > 150 && pixel.green() < 100; };
  EXPECT_GT(scan(htmlImage, box_, [](const QColor& pixel) { return pixel.lightness() < 60; }).count, 20);
  EXPECT_LT(scan(htmlImage, box_, red).count * 10, scan(show(asPlain), box_, red).count);
}

TEST_F(SourceTextTest, HtmlMarkupIsRendered) {
  const QImage image = show({{"text", "<p style='color:#0000ff'>Korvanta</p>"},
                             {"html", true},
                             {"backgroundcolor", "#ffffff"}});
  const QRect ink = inkOn(image, Qt::white, box_).bounds;
  ASSERT_FALSE(ink.isEmpty());
  int blue = 0;
  for (int x = ink.left(); x <= ink.right(); ++x) {
    const QColor pixel = image.pixelColor(x, ink.center().y());
    if (pixel.blue() > 200 && pixel.red() < 100) ++blue;
  }
  EXPECT_GT(blue, 0);
  // The word alone, not the markup spelt out.
  EXPECT_LT(ink.width(), 200);
}

TEST_F(SourceTextTest, NothingButTheBackground) {
  // Each case draws no glyph; the background fills the whole box.
  struct Case {
    const char* name;
    Json params;
  };
  const Case cases[] = {
      {"empty text", {{"text", ""}, {"size", 40.0}, {"fontcolor", "#000000"}}},
      {"fontcolor absent", {{"text", "Korvanta"}, {"size", 40.0}}},
      {"size 0", {{"text", "Korvanta"}, {"size", 0.0}, {"fontcolor", "#000000"}}},
      {"fontcolor unparseable", {{"text", "Korvanta"}, {"size", 40.0}, {"fontcolor", "zz"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json params = c.params;
    params["backgroundcolor"] = "#00ff00";
    const QImage image = show(params);
    EXPECT_EQ(inkOn(image, Qt::green, box_).count, 0);
    EXPECT_TRUE(nearColor(image.pixelColor(0, 0), Qt::green));
    EXPECT_TRUE(nearColor(image.pixelColor(1279, 719), Qt::green));
  }
  // No background: the window shows through.
  const QImage bare = show({{"text", ""}});
  EXPECT_EQ(inkOn(bare, Qt::black, box_).count, 0);
}

TEST_F(SourceTextTest, LongTextWrapsAtTheBoxWidthAndIsCutAtItsHeight) {
  std::string words;
  for (int i = 0; i < 60; ++i) words += "wrapping words ";
  const QImage image = show({{"text", words}, {"size", 30.0}, {"fontcolor", "#ffffff"}}, {400, 100});
  const QRect ink = inkOn(image, Qt::black, box_).bounds;
  ASSERT_FALSE(ink.isEmpty());
  // Lines fill the box's width and nothing lies outside the box.
  EXPECT_LT(ink.right(), 400);
  EXPECT_GT(ink.right(), 300);
  EXPECT_LE(ink.bottom(), 99);
  EXPECT_GT(ink.bottom(), 80);
  // Too long for the box: its beginning shows from the top, several lines down to the cut.
  EXPECT_LT(ink.top(), 15);
  int inkedRows = 0;
  for (int y = 0; y < 100; ++y) inkedRows += inkOn(image, Qt::black, QRect(0, y, 400, 1)).count > 0;
  EXPECT_GT(inkedRows, 50);
}

TEST_F(SourceTextTest, WeightAndSlantChangeTheGlyphs) {
  Json normal = plain("center");
  Json bold = normal;
  bold["fontweight"] = "bold";
  Json italic = normal;
  italic["fontitalic"] = "italic";
  Json other = normal;
  other["fontweight"] = "Bold";  // only "bold" is bold
  const QImage normalImage = show(normal);
  EXPECT_GT(inkOn(show(bold), Qt::black, box_).count, inkOn(normalImage, Qt::black, box_).count * 11 / 10);
  EXPECT_NE(show(italic), normalImage);
  EXPECT_EQ(show(other), normalImage);
}

TEST_F(SourceTextTest, OneShadowAtItsOffsetSoftenedByItsRadius) {
  // Transparent glyphs leave the shadow alone on the black window.
  Json params = plain("center");
  params["fontcolor"] = "#00ffffff";
  params["hasshadow"] = true;
  params["shadowcolor"] = "#ff0000";
  params["shadowdx"] = 12.0;
  params["shadowdy"] = 8.0;
  const QRect glyphs = inkOn(show(plain("center")), Qt::black, box_).bounds;
  const QImage sharpImage = show(params);
  const Ink sharp = inkOn(sharpImage, Qt::black, box_);
  ASSERT_FALSE(sharp.bounds.isEmpty());
  EXPECT_NEAR(sharp.bounds.left() - glyphs.left(), 12, 2);
  EXPECT_NEAR(sharp.bounds.bottom() - glyphs.bottom(), 8, 2);
  EXPECT_EQ(scan(sharpImage, box_, [](const QColor& pixel) { return pixel.green() > 40 || pixel.blue() > 40; }).count, 0);

  // A radius spreads the same ink wider and fainter.
  params["shadowradius"] = 8.0;
  const QImage softImage = show(params);
  const auto any = [](const QColor& pixel) { return pixel.red() > 8; };
  const QRect soft = scan(softImage, box_, any).bounds;
  const QRect sharpest = scan(sharpImage, box_, any).bounds;
  EXPECT_GT(soft.right(), sharpest.right() + 2);
  EXPECT_LT(soft.top(), sharpest.top() - 2);
  EXPECT_LT(soft.left(), sharpest.left() - 2);
  EXPECT_GT(soft.bottom(), sharpest.bottom() + 2);
  const auto full = [](const QColor& pixel) { return pixel.red() > 230; };
  EXPECT_LT(scan(softImage, box_, full).count * 2, scan(sharpImage, box_, full).count);

  params["hasshadow"] = false;
  params["shadowradius"] = 0.0;
  EXPECT_EQ(inkOn(show(params), Qt::black, box_).count, 0);
}

// A 50x50 PNG of one colour.
QByteArray square(const QColor& colour) {
  QImage image(50, 50, QImage::Format_RGB32);
  image.fill(colour);
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return buffer.data();
}

TEST_F(SourceTextTest, RichTextDrawsPicturesOnlyFromTheContentFolder) {
  const QString contents = folder_.filePath("contents");
  ASSERT_TRUE(QDir().mkpath(contents + "/image"));
  const auto write = [](const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  };
  write(contents + "/image/inside.png", square(Qt::green));
  write(folder_.filePath("outside.png"), square(Qt::red));
  ASSERT_TRUE(QFile::link(folder_.filePath("outside.png"), contents + "/image/link.png"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(contents + "/image/fifo.png").constData(), 0600), 0);

  struct Case {
    std::string src;
    bool drawn;  // the green square; a refused picture draws nothing
  };
  const Case cases[] = {
      {"image/inside.png", true},
      {"file://" + contents.toStdString() + "/image/inside.png", true},
      {"file:///dev/zero", false},
      {"file:///dev/urandom", false},
      {"image/fifo.png", false},
      {"file:///etc/passwd", false},
      {"file://" + folder_.filePath("outside.png").toStdString(), false},
      {"image/link.png", false},
      {"http://127.0.0.1:9/picture.png", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    const size_t before = logged().size();
    QElapsedTimer took;
    took.start();
    const QImage image = show({{"html", true}, {"backgroundcolor", "#ffffff"},
                               {"text", "<p><img src='" + c.src + "' width=50 height=50></p>"}});
    EXPECT_LT(took.elapsed(), 5000);
    // The block of one picture's height sits at the middle of the box's left edge.
    const QColor corner = image.pixelColor(25, 360);
    if (c.drawn) {
      EXPECT_TRUE(nearColor(corner, Qt::green)) << corner.name().toStdString();
      EXPECT_EQ(logged().size(), before);
    } else {
      EXPECT_TRUE(nearColor(corner, Qt::white)) << corner.name().toStdString();
      // No broken-picture sign either: the whole box is the background.
      EXPECT_EQ(inkOn(image, Qt::white, box_).count, 0);
      const auto messages = logged();
      ASSERT_EQ(messages.size(), before + 1);
      EXPECT_NE(messages.back().find("source \"\" (text \"\"): a reference of its rich text was refused"), std::string::npos)
          << messages.back();
    }
  }
}

TEST_F(SourceTextTest, AReferenceRefusedAgainIsNotLoggedAgain) {
  const Json params = {{"html", true}, {"text", "<p>Sale <img src='file:///etc/hostname'></p>"}};
  show(params);
  const size_t once = logged().size();
  show(params);
  EXPECT_EQ(logged().size(), once);
}

TEST_F(SourceTextTest, TextBeyondItsBoundsShowsOnlyTheBackgroundWithALine) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<b>";
  std::string rows = "<table>";
  for (int i = 0; i < 60000; ++i) rows += "<tr><td>row</td><td>" + std::to_string(i) + "</td></tr>";
  const struct {
    const char* name;
    std::string text;
    bool html;
  } cases[] = {{"100,000 nested tags", deep + "deep", true},
               {"a table of 60,000 rows", rows + "</table>", true},
               {"10 MB of paragraphs", std::string(10 * 1024 * 1024, 'a'), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = logged().size();
    QElapsedTimer took;
    took.start();
    const QImage image = show({{"html", c.html}, {"text", c.text}, {"size", 30.0}, {"fontcolor", "#000000"},
                               {"backgroundcolor", "#00ff00"}});
    EXPECT_LT(took.elapsed(), 3000);
    EXPECT_EQ(inkOn(image, Qt::green, box_).count, 0);
    const auto messages = logged();
    ASSERT_EQ(messages.size(), before + 1);
    EXPECT_NE(messages.back().find("its text is not shown"), std::string::npos) << messages.back();
  }
}

TEST_F(SourceTextTest, TextAtItsBoundsNeverHoldsTheUiThreadForLong) {
  // Rich text of many cells takes over a second to lay out here, but elsewhere; one long word
  // wrapped anywhere costs each line a pass over the rest of it, so only the lines the box
  // shows are laid out.
  std::string cells = "<table>";
  while (cells.size() < 250 * 1024) cells += "<tr><td>a<td>b<td>c<td>d";
  const struct {
    const char* name;
    Json params;
  } cases[] = {
      {"a table of small cells", {{"html", true}, {"text", cells + "</table>"}, {"backgroundcolor", "#ffffff"}}},
      {"one long word", {{"text", std::string(250 * 1024, 'x')}, {"size", 30.0}, {"fontcolor", "#000000"},
                         {"backgroundcolor", "#ffffff"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qint64 longest = 0;
    QElapsedTimer beat;
    beat.start();
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, [&] { longest = std::max(longest, beat.restart()); });
    ticks.start(10);
    const QImage image = show(c.params);
    ticks.stop();
    EXPECT_GT(inkOn(image, Qt::white, box_).count, 100) << "nothing was drawn";
    EXPECT_LT(longest, 1000) << "the UI thread was held " << longest << " ms";
  }
}

}  // namespace
}  // namespace korvanta::testing

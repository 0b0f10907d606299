#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <map>
#include <optional>

#include "app.h"
#include "display_support/display_window.h"
#include "display_support/root_scene.h"
#include "display_support/test_videos.h"
#include "support/virtual_side.h"
#include "views/components/web_error_dialog_state.h"
#include "views/screen/screen_capture.h"

namespace korvanta::testing {
namespace {

using Request = ScreenCapture::Request;

const QColor kMagenta(255, 0, 255);
const QColor kToastGrey("#323232");

QImage filledImage(int width, int height, const QColor& colour = Qt::darkCyan) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

QByteArray encoded(const QImage& image, const char* format, int quality = -1) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.setQuality(quality);
  EXPECT_TRUE(writer.write(image));
  return bytes;
}

QImage decodedJpeg(const QByteArray& bytes) { return QImage::fromData(bytes, "JPEG"); }

// The JPEG inside a reply's data URL, or a null image.
QImage imageOfDataUrl(const Json& data) {
  static const std::string prefix = "data:image/jpeg;base64,";
  if (!data.is_string()) return {};
  const std::string text = data.get<std::string>();
  if (text.rfind(prefix, 0) != 0) return {};
  return decodedJpeg(QByteArray::fromBase64(QByteArray::fromStdString(text.substr(prefix.size())),
                                            QByteArray::AbortOnBase64DecodingErrors));
}

TEST(ResizeImage, ScalesAsTheRequestAndTheWindowsOrientationSay) {
  const QSizeF landscape(1920, 1080), portrait(1080, 1920);
  struct Case {
    const char* name;
    QSize image;
    QSizeF window;
    Request request;
    QSize expected;
  };
  const std::vector<Case> cases = {
      {"no keys: full size", {1920, 1080}, landscape, {}, {1920, 1080}},
      {"max on a landscape window", {1920, 1080}, landscape, {.max = 640}, {640, 360}},
      {"max on a portrait window", {1080, 1920}, portrait, {.max = 640}, {360, 640}},
      {"the window's orientation, not the image's", {1920, 1080}, portrait, {.max = 640}, {1138, 640}},
      {"width alone", {1920, 1080}, landscape, {.width = 800}, {800, 450}},
      {"height alone", {1920, 1080}, landscape, {.height = 300}, {533, 300}},
      {"width and height distort", {1920, 1080}, landscape, {.width = 100, .height = 100}, {100, 100}},
      {"max wins over width", {1920, 1080}, landscape, {.max = 640, .width = 100}, {640, 360}},
      {"max wins over both", {1920, 1080}, landscape, {.max = 640, .width = 100, .height = 100}, {640, 360}},
      {"halves round away from zero", {200, 101}, landscape, {.width = 100}, {100, 51}},
      {"negative max is none", {1920, 1080}, landscape, {.max = -640, .width = 800}, {800, 450}},
      {"negative sizes are none", {1920, 1080}, landscape, {.width = -800, .height = -300}, {1920, 1080}},
      {"negative width beside a height", {1920, 1080}, landscape, {.width = -1, .height = 300}, {533, 300}},
  };
  for (const auto& test : cases) {
    const auto jpeg = ScreenCapture::resizeImage(filledImage(test.image.width(), test.image.height()), test.request,
                                                 test.window);
    ASSERT_TRUE(jpeg) << test.name;
    const QImage result = decodedJpeg(*jpeg);
    EXPECT_EQ(result.size(), test.expected) << test.name;
  }
}

TEST(ResizeImage, EncodesAtQualityNinetyUnlessAsked) {
  // A picture with detail, so that the quality shows in the bytes.
  QImage image = filledImage(320, 180);
  QPainter painter(&image);
  for (int x = 0; x < 320; x += 7) painter.fillRect(x, (x * 3) % 180, 5, 40, QColor::fromHsv(x % 360, 200, 220));
  painter.end();
  const auto byDefault = ScreenCapture::resizeImage(image, {}, {320, 180});
  ASSERT_TRUE(byDefault);
  EXPECT_EQ(*byDefault, encoded(image, "jpeg", 90));
  EXPECT_NE(*byDefault, encoded(image, "jpeg", 75));
  const auto low = ScreenCapture::resizeImage(image, {.quality = 20}, {320, 180});
  ASSERT_TRUE(low);
  EXPECT_EQ(*low, encoded(image, "jpeg", 20));
}

TEST(ResizeImage, SamplesTheNearestPixel) {
  // One-pixel stripes of black and white: every other column kept is all black or all white,
  // where smoothing would give grey.
  QImage stripes(1920, 1080, QImage::Format_RGB32);
  for (int x = 0; x < stripes.width(); ++x) {
    for (int y = 0; y < stripes.height(); ++y) stripes.setPixelColor(x, y, x % 2 ? Qt::white : Qt::black);
  }
  const auto jpeg = ScreenCapture::resizeImage(stripes, {.width = 960}, {1920, 1080});
  ASSERT_TRUE(jpeg);
  const QImage result = decodedJpeg(*jpeg);
  ASSERT_EQ(result.size(), QSize(960, 540));
  const QColor centre = result.pixelColor(480, 270);
  EXPECT_TRUE(nearColor(centre, Qt::black, 12) || nearColor(centre, Qt::white, 12)) << centre.name().toStdString();
}

TEST(ResizeImage, BytesAreDecodedFirstAndUndecodableBytesGiveNothing) {
  const auto fromPng = ScreenCapture::resizeImage(encoded(filledImage(1920, 1080), "png"), {.max = 640}, {1920, 1080});
  ASSERT_TRUE(fromPng);
  EXPECT_EQ(decodedJpeg(*fromPng).size(), QSize(640, 360));
  EXPECT_FALSE(ScreenCapture::resizeImage(QByteArray("not an image"), {}, {1920, 1080}));
  EXPECT_FALSE(ScreenCapture::resizeImage(QByteArray(), {}, {1920, 1080}));
}

TEST(ScreenshotBound, LargerRequestsAreScaledDownToTheBoundWithTheirShape) {
  const QSize window(1280, 720);  // 921,600 pixels: at most 3,686,400 in a reply
  struct Case {
    const char* name;
    QSize image;
    Request request;
    QSize requested;
    QSize sent;
  };
  const std::vector<Case> cases = {
      {"the screen's size", window, {}, {}, {}},
      {"twice each side is four times the pixels", window, {.max = 2560}, {2560, 1440}, {2560, 1440}},
      {"max 20000", window, {.max = 20000}, {20000, 11250}, {2560, 1440}},
      {"max 100000", window, {.max = 100000}, {100000, 56250}, {2560, 1440}},
      {"20000 square", window, {.width = 20000, .height = 20000}, {20000, 20000}, {1920, 1920}},
      {"46341 square", window, {.width = 46341, .height = 46341}, {46341, 46341}, {1920, 1920}},
      {"a hundred million square", window, {.width = 100000000, .height = 100000000}, {100000000, 100000000},
       {1920, 1920}},
      {"sides beyond any image", window, {.width = 5000000000, .height = 5000000000}, {2147483647, 2147483647},
       {1920, 1920}},
      {"a long strip: the side bound", window, {.width = 20000, .height = 10}, {20000, 10}, {8192, 4}},
      {"a thin strip keeps a pixel", window, {.width = 100000, .height = 1}, {100000, 1}, {8192, 1}},
      {"a large screen: the side bound first", {7680, 4320}, {.max = 20000}, {20000, 11250}, {8192, 4608}},
      {"smaller than the screen is as asked", window, {.width = 640, .height = 640}, {640, 640}, {640, 640}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const QSize requested = ScreenCapture::requestedSize(test.image, test.request, QSizeF(test.image));
    EXPECT_EQ(requested, test.requested);
    const QSize sent = ScreenCapture::boundedSize(requested, test.image);
    EXPECT_EQ(sent, test.sent);
    EXPECT_LE(sent.width(), ScreenCapture::kMaxSide);
    EXPECT_LE(sent.height(), ScreenCapture::kMaxSide);
    EXPECT_LE(int64_t{sent.width()} * sent.height(),
              ScreenCapture::kMaxPixelsPerWindowPixel * test.image.width() * test.image.height());
  }
  // The image made is the bounded one.
  const auto jpeg = ScreenCapture::resizeImage(filledImage(16, 9), {.max = 100000}, {16, 9});
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(decodedJpeg(*jpeg).size(), QSize(32, 18));
}

TEST(ScreenCaptureRequest, ReadsTheSizesLeniently) {
  struct Case {
    Json object;
    std::optional<Request> expected;
  };
  const std::vector<Case> cases = {
      {nullptr, Request{}},
      {Json::object(), Request{}},
      {{{"max", 640}, {"width", 1}, {"height", 2}, {"quality", 50}}, Request{640, 1, 2, 50}},
      {{{"max", "640"}, {"width", -3}}, Request{640, 0, 0, 90}},
      {"a text", std::nullopt},
      {Json::array({640}), std::nullopt},
  };
  for (const auto& test : cases) {
    const auto request = ScreenCapture::Request::fromJson(test.object);
    ASSERT_EQ(request.has_value(), test.expected.has_value()) << test.object.dump();
    if (!request) continue;
    EXPECT_EQ(request->max, test.expected->max) << test.object.dump();
    EXPECT_EQ(request->width, test.expected->width) << test.object.dump();
    EXPECT_EQ(request->height, test.expected->height) << test.object.dump();
    EXPECT_EQ(request->quality, test.expected->quality) << test.object.dump();
  }
}

TEST(ScreenCaptureDataUrl, IsTheJpegTypeAndPaddedBase64) {
  EXPECT_EQ(ScreenCapture::uint8ListTob64(QByteArray("abcd")), "data:image/jpeg;base64,YWJjZA==");
}

// The root as the screen shows it, answering SCREENSHOT: a content of a video section (left half)
// and a magenta section (right half), a green overlay in the top-right quarter, and a toast.
// A screenshot holds the whole window as it shows.
class ScreenCaptureScene : public RootScene {
 protected:
  void showScene(bool withVideo) {
    const Json video = fileSource("video", colourVideo(), "clip.mp4", kColourVideoMs);
    const Json actives = Json::array(
        {content("main", 0,
                 Json::array({section(0, 0, 640, 720, withVideo ? video : textSource("#FF0000FF")),
                              section(640, 0, 640, 720, textSource("#FFFF00FF"))})),
         content("overlay", 10000, Json::array({section(960, 0, 320, 360, textSource("#FF00FF00"))}))});
    showContents(actives);
    send(EventType::TOAST, "a message at the bottom");
    ASSERT_TRUE(DisplayWindow::waitUntil([&] {
      const QImage screen = display.grab();
      return nearColor(screen.pixelColor(1120, 180), Qt::green) && nearColor(screen.pixelColor(800, 400), kMagenta) &&
             nearColor(screen.pixelColor(640, 680), kToastGrey) &&
             (!withVideo || secondOfColourVideo(screen.pixelColor(320, 360)) >= 0);
    })) << "the scene never showed";
  }

  void screenshot(Json object, Json response) { send(EventType::SCREENSHOT, std::move(object), std::move(response)); }
};

TEST_F(ScreenCaptureScene, TheJpegShowsTheLayersThePlayingVideoAndTheToast) {
  showScene(true);
  const int before = secondOfColourVideo(display.pixel(320, 360));
  screenshot(Json::object(), {{"topic", "replies"}, {"request", "r-1"}});
  ASSERT_TRUE(awaitReplies(1)) << "no reply";
  const int after = secondOfColourVideo(display.pixel(320, 360));
  const Json reply = replies().front();
  EXPECT_EQ(reply.value("topic", ""), "replies");
  EXPECT_EQ(reply.value("request", ""), "r-1");
  const QImage shot = imageOfDataUrl(reply.value("data", Json()));
  ASSERT_FALSE(shot.isNull()) << "no JPEG data URL under \"data\"";
  EXPECT_EQ(shot.size(), QSize(1280, 720));

  // The layers as the screen shows them.
  const QImage screen = display.grab();
  for (const QPoint at : {QPoint(1120, 180), QPoint(800, 400), QPoint(1200, 600), QPoint(1000, 100)}) {
    EXPECT_TRUE(nearColor(shot.pixelColor(at), screen.pixelColor(at), 16))
        << at.x() << "," << at.y() << ": " << shot.pixelColor(at).name().toStdString() << " against "
        << screen.pixelColor(at).name().toStdString();
  }
  // The video: the colour of a second that played while the request was in flight, never black.
  const QColor video = shot.pixelColor(320, 360);
  const int second = secondOfColourVideo(video);
  EXPECT_FALSE(isBlack(video));
  EXPECT_TRUE(second == before || second == after)
      << video.name().toStdString() << " is second " << second << ", not " << before << " or " << after;
  // The message bar, as the screen shows it.
  EXPECT_TRUE(nearColor(shot.pixelColor(640, 680), kToastGrey, 16)) << shot.pixelColor(640, 680).name().toStdString();
  EXPECT_TRUE(nearColor(display.pixel(640, 680), kToastGrey)) << display.pixel(640, 680).name().toStdString();
}

TEST_F(ScreenCaptureScene, TheErrorDialogShowsInTheScreenshotUntilItClosesItself) {
  showScene(false);
  WebErrorDialogState* dialog = state.display()->webErrorDialog();
  dialog->pageFailed("Page", QUrl("http://127.0.0.1:1/"), -102, "connection refused", true);
  const QColor dimmedMagenta(128, 0, 128);
  ASSERT_TRUE(DisplayWindow::waitUntil(
      [&] { return nearColor(display.pixel(640, 360), Qt::white) && nearColor(display.pixel(1000, 600), dimmedMagenta, 16); }))
      << "the dialog never showed: " << display.pixel(640, 360).name().toStdString();
  const auto shoot = [&](int id) {
    screenshot(Json::object(), {{"topic", "t"}, {"id", id}});
    EXPECT_TRUE(awaitReplies(static_cast<size_t>(id)));
    return imageOfDataUrl(replies().back().value("data", Json()));
  };
  QImage shot = shoot(1);
  ASSERT_FALSE(shot.isNull());
  EXPECT_TRUE(nearColor(shot.pixelColor(640, 360), Qt::white, 16)) << shot.pixelColor(640, 360).name().toStdString();
  EXPECT_TRUE(nearColor(shot.pixelColor(1000, 600), dimmedMagenta, 16)) << shot.pixelColor(1000, 600).name().toStdString();

  side.advance(WebErrorDialogState::kOpenMs);
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return nearColor(display.pixel(1000, 600), kMagenta); }))
      << "the dialog did not close";
  shot = shoot(2);
  ASSERT_FALSE(shot.isNull());
  EXPECT_TRUE(nearColor(shot.pixelColor(1000, 600), kMagenta, 16)) << shot.pixelColor(1000, 600).name().toStdString();
}

TEST_F(ScreenCaptureScene, EveryRequestAnswersIntoItsOwnResponseMapAndOnlyWithOne) {
  showScene(false);
  screenshot(Json::object(), nullptr);                   // nowhere to answer
  screenshot("640", {{"topic", "t"}, {"id", 0}});        // not a map
  screenshot(Json::array(), {{"topic", "t"}, {"id", 0}});  // not a map
  screenshot({{"max", 320}}, {{"topic", "t"}, {"id", 1}});
  screenshot({{"width", 200}, {"height", 100}}, {{"topic", "t"}, {"id", 2}});
  ASSERT_TRUE(awaitReplies(2));
  DisplayWindow::spin(300);
  const auto found = replies();
  ASSERT_EQ(found.size(), 2u);
  std::map<int64_t, QSize> sizes;
  for (const auto& reply : found) sizes[reply.value("id", -1)] = imageOfDataUrl(reply.value("data", Json())).size();
  EXPECT_EQ(sizes, (std::map<int64_t, QSize>{{1, QSize(320, 180)}, {2, QSize(200, 100)}}));
  EXPECT_GE(side.sender().logs().size(), 3u) << "each refused request is logged";
}

TEST(ScreenCaptureWithoutABox, SendsNoReply) {
  VirtualSide side;
  MyAppState state;
  state.handleEvent(std::make_shared<Event>(EventType::SCREENSHOT, Json::object(), Json{{"topic", "t"}}));
  DisplayWindow::spin(100);
  EXPECT_TRUE(side.sender().ofType(EventType::NOTIFICATION_RESPONSE).empty());
  EXPECT_FALSE(side.sender().logs().empty());
}

}  // namespace
}  // namespace korvanta::testing

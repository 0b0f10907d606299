#include "views/screen/screen_capture.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QImageWriter>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSGRendererInterface>
#include <QQuickWindow>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

#include "runtime/task.h"
#include "runtime/wait.h"
#include "utilities/map_json_helper.h"
#include "views/contents/display_context.h"

namespace korvanta {

namespace {

constexpr std::string_view kDataUrlPrefix = "data:image/jpeg;base64,";

// A requested size in pixels: negative counts as 0, and a size beyond what an image can have is
// held at that limit (the bound then scales it down).
int64_t pixels(double value) {
  constexpr auto kLimit = static_cast<double>(std::numeric_limits<int>::max());
  return static_cast<int64_t>(std::round(std::clamp(value, 0.0, kLimit)));
}

// Cuts the box out of the window's frame, scales, encodes and answers into `response`. Only pure
// CPU work runs on the pool: the logger and the event layer belong to the UI side.
QCoro::Task<> answer(ScreenCapture::Frame captured, ScreenCapture::Request request, QSizeF windowSize, Json response) {
  const QRect box = captured.box;
  const QSize requested = ScreenCapture::requestedSize(box.size(), request, windowSize);
  const QSize bounded = ScreenCapture::boundedSize(requested, box.size());
  if (bounded != requested) {
    Event::log().warning("SCREENSHOT: " + std::to_string(requested.width()) + "x" + std::to_string(requested.height()) +
                         " is more than a screenshot of this screen may be; scaled down to " +
                         std::to_string(bounded.width()) + "x" + std::to_string(bounded.height()));
  }
  // The work is named, not a temporary of the co_await expression: g++ 12 destroys such
  // temporaries twice, and the image they hold with them.
  const auto work = [captured, request, windowSize]() -> std::optional<std::string> {
    const QImage frame = captured.bottomUp ? captured.window.mirrored(false, true) : captured.window;
    const QRect& box = captured.box;
    const auto jpeg = ScreenCapture::resizeImage(box == frame.rect() ? frame : frame.copy(box), request, windowSize);
    if (!jpeg) return std::nullopt;
    return ScreenCapture::uint8ListTob64(*jpeg);
  };
  QFuture<std::optional<std::string>> future = QtConcurrent::run(work);
  const std::optional<std::string> data = co_await future;
  if (!data) {
    Event::log().warning("SCREENSHOT: the captured image of " + std::to_string(box.width()) + "x" +
                         std::to_string(box.height()) + " could not be scaled or encoded");
    co_return;
  }
  response["data"] = *data;
  Event(EventType::NOTIFICATION_RESPONSE, std::move(response)).send();
}

}  // namespace

std::optional<ScreenCapture::Request> ScreenCapture::Request::fromJson(const Json& object) {
  if (object.is_null()) return Request{};
  if (!object.is_object()) return std::nullopt;
  Request request;
  request.max = std::max<int64_t>(0, MapExtGetObject::get<int64_t>(object, "max", 0));
  request.width = std::max<int64_t>(0, MapExtGetObject::get<int64_t>(object, "width", 0));
  request.height = std::max<int64_t>(0, MapExtGetObject::get<int64_t>(object, "height", 0));
  request.quality = MapExtGetObject::get<int64_t>(object, "quality", kDefaultQuality);
  return request;
}

ScreenCapture::ScreenCapture(const DisplayContext& display, QObject* parent) : QObject(parent), display_(display) {}

void ScreenCapture::setBox(QQuickItem* box) {
  if (box == box_) return;
  box_ = box;
  emit boxChanged();
}

void ScreenCapture::captureScreenEvent(const EventPtr& event) {
  if (!event->response.is_object()) {
    Event::log().warning("SCREENSHOT without a response map: nothing to answer into");
    return;
  }
  const auto request = Request::fromJson(event->object);
  if (!request) {
    Event::log().warning("SCREENSHOT: the request is not a map: " + event->object.dump());
    return;
  }
  spawn(captureAndAnswer(event, *request));
}

QCoro::Task<> ScreenCapture::captureAndAnswer(EventPtr event, Request request) {
  const QPointer<ScreenCapture> alive(this);
  const std::optional<Frame> frame = co_await grab();
  if (!alive || !frame) co_return;
  spawn(answer(*frame, request, display_.windowSize(), event->response));
}

QCoro::Task<std::optional<ScreenCapture::Frame>> ScreenCapture::grab() {
  QPointer<QQuickWindow> window = box_ ? box_->window() : nullptr;
  if (!window || !window->isVisible() || box_->width() <= 0 || box_->height() <= 0) {
    Event::log().warning("SCREENSHOT: no box on a shown window to capture");
    co_return std::nullopt;
  }
  QImage frame;
  bool bottomUp = false;
  if (reading_ || readNextFrame(window)) {
    // The frame the screen draws next, read as it is finished: no frame is drawn for the capture
    // alone, and it holds exactly what the screen shows, video frames and dialogs included.
    auto read = waitForSignal(this, &ScreenCapture::frameRead, kFrameWaitMs);
    const QPointer<ScreenCapture> alive(this);
    const std::optional<QImage> image = co_await read;
    if (!alive) co_return std::nullopt;
    if (!image) {
      Event::log().warning("SCREENSHOT: the screen drew no frame within " + std::to_string(kFrameWaitMs / 1000) + " s");
      co_return std::nullopt;
    }
    frame = *image;
    bottomUp = true;
  } else {
    // One frame of the window rendered again and read back without being shown.
    frame = window->grabWindow();
  }
  if (frame.isNull() || !box_) {
    Event::log().warning("SCREENSHOT: the window could not be rendered");
    co_return std::nullopt;
  }
  // In physical pixels: the box at the window's device pixel ratio.
  const qreal ratio = frame.devicePixelRatio();
  const QRectF scene = box_->mapRectToScene(QRectF(0, 0, box_->width(), box_->height()));
  const QRect box = QRectF(scene.topLeft() * ratio, scene.size() * ratio).toAlignedRect().intersected(frame.rect());
  co_return Frame{frame, box, bottomUp};
}

bool ScreenCapture::readNextFrame(QQuickWindow* window) {
  const QSGRendererInterface* renderer = window->rendererInterface();
  if (!renderer || renderer->graphicsApi() != QSGRendererInterface::OpenGL) return false;
  const qreal ratio = window->effectiveDevicePixelRatio();
  const QSize size(qRound(window->width() * ratio), qRound(window->height() * ratio));
  if (size.isEmpty()) return false;
  reading_ = true;
  // After the scene is drawn into the back buffer and before it is shown; on the render thread.
  QObject::connect(
      window, &QQuickWindow::afterRendering, this,
      [this, window, size, ratio] {
        QImage image;
        if (QOpenGLContext* context = QOpenGLContext::currentContext()) {
          window->beginExternalCommands();
          QOpenGLFunctions* gl = context->functions();
          gl->glBindFramebuffer(GL_FRAMEBUFFER, context->defaultFramebufferObject());
          image = QImage(size, QImage::Format_RGBA8888);
          gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
          gl->glReadPixels(0, 0, size.width(), size.height(), GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
          window->endExternalCommands();
          image.setDevicePixelRatio(ratio);
        }
        QMetaObject::invokeMethod(
            this,
            [this, image] {
              reading_ = false;
              emit frameRead(image);
            },
            Qt::QueuedConnection);
      },
      static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::SingleShotConnection));
  window->update();
  return true;
}

std::optional<QByteArray> ScreenCapture::resizeImage(const QByteArray& bytes, const Request& request, QSizeF window) {
  const QImage image = QImage::fromData(bytes);
  if (image.isNull()) return std::nullopt;
  return resizeImage(image, request, window);
}

QSize ScreenCapture::requestedSize(QSize image, const Request& request, QSizeF window) {
  int64_t width = std::max<int64_t>(0, request.width);
  int64_t height = std::max<int64_t>(0, request.height);
  if (request.max > 0) {
    // The window's orientation decides which side "max" limits, whatever the image's shape.
    const bool portrait = window.height() > window.width();
    width = portrait ? 0 : request.max;
    height = portrait ? request.max : 0;
  }
  if (image.isEmpty()) return {};  // keeps the capture's size
  if (height == 0 && width > 0) {
    height = pixels(static_cast<double>(image.height()) / image.width() * static_cast<double>(width));
  } else if (width == 0 && height > 0) {
    width = pixels(static_cast<double>(image.width()) / image.height() * static_cast<double>(height));
  }
  width = pixels(static_cast<double>(width));
  height = pixels(static_cast<double>(height));
  if (width == 0 || height == 0) return {};
  return {static_cast<int>(width), static_cast<int>(height)};
}

QSize ScreenCapture::boundedSize(QSize requested, QSize image) {
  if (requested.isEmpty()) return requested;
  const double width = requested.width();
  const double height = requested.height();
  const double maxPixels =
      static_cast<double>(kMaxPixelsPerWindowPixel) * std::max(1.0, static_cast<double>(image.width()) * image.height());
  const double factor = std::min({1.0, kMaxSide / width, kMaxSide / height, std::sqrt(maxPixels / (width * height))});
  if (factor >= 1.0) return requested;
  // Rounded down, so that the bound holds (after allowing for the rounding of the factor itself,
  // unless that would cross the bound); a side never goes below one pixel.
  const auto scaled = [&](double slack) {
    const auto side = [&](double length) {
      return std::clamp(static_cast<int64_t>(std::floor(length * factor + slack)), int64_t{1}, kMaxSide);
    };
    return std::pair{side(width), side(height)};
  };
  auto [w, h] = scaled(1e-6);
  if (static_cast<double>(w) * static_cast<double>(h) > maxPixels) std::tie(w, h) = scaled(0.0);
  return {static_cast<int>(w), static_cast<int>(h)};
}

std::optional<QByteArray> ScreenCapture::resizeImage(const QImage& image, const Request& request, QSizeF window) {
  if (image.isNull()) return std::nullopt;
  const QSize size = boundedSize(requestedSize(image.size(), request, window), image.size());
  QImage scaled = image;
  if (!size.isEmpty()) {
    // Nearest-neighbour sampling; with both sides given the shape may change.
    scaled = image.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (scaled.isNull()) return std::nullopt;
  }

  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(static_cast<int>(std::clamp<int64_t>(request.quality, 0, 100)));
  if (!writer.write(scaled)) return std::nullopt;
  return jpeg;
}

std::string ScreenCapture::uint8ListTob64(const QByteArray& bytes) {
  return std::string(kDataUrlPrefix) + bytes.toBase64().toStdString();
}

}  // namespace korvanta

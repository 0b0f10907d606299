#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QQuickItem>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>
#include <cstdint>
#include <optional>
#include <string>

#include "runtime/event.h"
#include "runtime/task.h"

class QQuickWindow;

namespace korvanta {

class DisplayContext;

// The root's screenshot controller: answers SCREENSHOT with a JPEG of the captured box (the whole
// window as the screen shows it: layers, indicator bar, message bar and dialogs), scaled as the
// request asks within kMaxSide and kMaxPixelsPerWindowPixel, as a data URL under "data" in the
// event's response map. The frame is the next one the screen draws, read back by the render
// thread as it is finished (with OpenGL; elsewhere the window renders one frame more for it);
// turning, cutting, scaling and encoding run on Qt's thread pool, so that they do not hold the
// screen.
class ScreenCapture : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the root")
  // The item to capture; set by the root's scene.
  Q_PROPERTY(QQuickItem* box READ box WRITE setBox NOTIFY boxChanged FINAL)

 public:
  static constexpr int64_t kDefaultQuality = 90;
  // A reply is never larger than this a side, nor than this many times the captured pixels: a
  // request for more is scaled down to fit, its shape kept, so that no request can make the
  // player allocate gigabytes.
  static constexpr int64_t kMaxSide = 8192;
  static constexpr int64_t kMaxPixelsPerWindowPixel = 4;

  // The SCREENSHOT event's object. Negative sizes count as 0 (no limit).
  struct Request {
    int64_t max = 0;
    int64_t width = 0;
    int64_t height = 0;
    int64_t quality = kDefaultQuality;

    // Null for an object that is neither a map nor null (a missing object is an empty map).
    static std::optional<Request> fromJson(const Json& object);
  };

  // `display` gives the window's size (its orientation decides what "max" limits) and must
  // outlive this object.
  explicit ScreenCapture(const DisplayContext& display, QObject* parent = nullptr);

  QQuickItem* box() const { return box_; }
  void setBox(QQuickItem* box);

  // Starts the capture and returns at once; NOTIFICATION_RESPONSE follows when the image is
  // ready. Without a response map, with an object that is not a map, or when nothing can be
  // captured, no reply is sent.
  void captureScreenEvent(const EventPtr& event);

  // One frame of the window cut to the box, in physical pixels, exactly as the screen shows it;
  // null when there is no box on a shown window or the window cannot be rendered, or no frame
  // comes within kFrameWaitMs. The cut (and the turn of a frame read bottom up) is left to the
  // caller, off the UI thread.
  struct Frame {
    QImage window;
    QRect box;
    bool bottomUp = false;  // rows from the bottom, as OpenGL reads them
  };
  QCoro::Task<std::optional<Frame>> grab();
  static constexpr int64_t kFrameWaitMs = 5000;

  // The size `request` asks of a capture of `image` size on a window of `window` size (logical
  // pixels; its orientation decides what "max" limits), before any bound; an empty size (QSize())
  // keeps the capture's size. Sides beyond what an image can have are held at that limit.
  static QSize requestedSize(QSize image, const Request& request, QSizeF window);
  // `requested` within kMaxSide a side and kMaxPixelsPerWindowPixel times the pixels of `image`
  // (the capture), scaled down with its shape kept (each side at least 1); `requested` when it fits.
  static QSize boundedSize(QSize requested, QSize image);

  // The JPEG bytes of the image scaled for `request` (within the bounds) on a window of `window` size (logical
  // pixels), or nothing when the bytes cannot be decoded or the image cannot be encoded.
  static std::optional<QByteArray> resizeImage(const QByteArray& bytes, const Request& request, QSizeF window);
  static std::optional<QByteArray> resizeImage(const QImage& image, const Request& request, QSizeF window);
  // "data:image/jpeg;base64," and the Base64 text of `bytes`.
  static std::string uint8ListTob64(const QByteArray& bytes);

 signals:
  void boxChanged();
  // A frame read by the render thread has arrived (null where it could not be read).
  void frameRead(const QImage& frame);

 private:
  QCoro::Task<> captureAndAnswer(EventPtr event, Request request);
  // Asks for the next frame of `window` as the render thread finishes it (frameRead follows);
  // false where the graphics API does not allow it.
  bool readNextFrame(QQuickWindow* window);

  const DisplayContext& display_;
  QPointer<QQuickItem> box_;
  bool reading_ = false;
};

}  // namespace korvanta

#include "views/contents/sources/shown_picture.h"

#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>

#include "runtime/task.h"

namespace korvanta {

ShownPicture::ShownPicture(PictureFit fit, QObject* parent) : QObject(parent), fit_(fit) {}

void ShownPicture::load(const QString& path) {
  path_ = path;
  refused_ = false;
  ++generation_;
  // A box with no room shows nothing: the decode waits until it has some.
  waiting_ = box_.isEmpty();
  if (waiting_) {
    set({}, {});
    setLoading(false);
    return;
  }
  setLoading(true);
  spawn(decode(path, generation_));
}

QCoro::Task<> ShownPicture::decode(QString path, unsigned generation) {
  const QSizeF box = box_;
  const qreal ratio = pixelRatio_;
  const PictureFit fit = fit_;
  QFuture<DecodedPicture> future =
      QtConcurrent::run([path, box, ratio, fit] { return decodePicture(path, box, ratio, fit); });
  QPointer<ShownPicture> self(this);
  const DecodedPicture decoded = co_await future;
  if (!self) co_return;
  // Handed over by the event loop even when the decode was done before it was awaited, so that
  // a view is never ready within the call that asked for its picture.
  QMetaObject::invokeMethod(
      this,
      [this, decoded, path, generation] {
        if (generation != generation_) return;
        fullSize_ = decoded.fullSize;
        refused_ = !decoded.error.isEmpty();
        set(decoded.image, decoded.shownSize);
        setLoading(false);
        if (refused_) emit failed(path, decoded.error);
      },
      Qt::QueuedConnection);
}

void ShownPicture::show(const QImage& image) {
  ++generation_;
  path_.clear();
  waiting_ = false;
  set(image, image.size());
  setLoading(false);
}

void ShownPicture::clear() { show({}); }

void ShownPicture::setBox(QSizeF box, qreal pixelRatio) {
  if (box == box_ && pixelRatio == pixelRatio_) return;
  box_ = box;
  pixelRatio_ = pixelRatio;
  if (path_.isEmpty() || refused_) return;
  // A decode under way is for an older box: it starts again for this one.
  if (loading_ || waiting_) {
    load(path_);
    return;
  }
  // Again only when the picture would be another: a small picture shown whole stays.
  const QSizeF shown = shownSizeOf(fullSize_, box_, fit_);
  const QSizeF pixels = shown * pixelRatio_;
  const QSizeF wanted(std::min<qreal>(pixels.width(), fullSize_.width()), std::min<qreal>(pixels.height(), fullSize_.height()));
  if (shown != shownSize_ || std::abs(wanted.width() - image_.width()) >= 1 || std::abs(wanted.height() - image_.height()) >= 1)
    load(path_);
}

void ShownPicture::set(const QImage& image, QSizeF shownSize) {
  if (image.cacheKey() == image_.cacheKey() && shownSize == shownSize_) return;
  image_ = image;
  shownSize_ = image.isNull() ? QSizeF() : shownSize;
  emit changed();
}

void ShownPicture::setLoading(bool loading) {
  if (loading == loading_) return;
  loading_ = loading;
  emit loadingChanged();
}

}  // namespace korvanta

#include "views/contents/sources/picture_view.h"

#include <QPainter>

namespace korvanta {

PictureView::PictureView(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void PictureView::setImageSource(ImageSource* source) {
  if (source == source_) return;
  if (source_) disconnect(source_, nullptr, this, nullptr);
  source_ = source;
  if (source_) connect(source_, &ImageSource::urlChanged, this, &PictureView::takePicture);
  takePicture();
  emit imageSourceChanged();
}

void PictureView::takePicture() {
  const QImage picture = source_ ? source_->svgPicture() : QImage();
  if (picture.cacheKey() == picture_.cacheKey()) return;
  picture_ = picture;
  setImplicitSize(picture_.width(), picture_.height());
  update();
}

void PictureView::paint(QPainter* painter) {
  if (picture_.isNull()) return;
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->drawImage(QRectF(0, 0, width(), height()), picture_);
}

}  // namespace korvanta

#include "views/contents/sources/picture_view.h"

#include <QPainter>

namespace korvanta {

PictureView::PictureView(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void PictureView::setPicture(const QImage& picture) {
  if (picture.cacheKey() == picture_.cacheKey()) return;
  picture_ = picture;
  setImplicitSize(picture_.width(), picture_.height());
  update();
  emit pictureChanged();
}

void PictureView::paint(QPainter* painter) {
  if (picture_.isNull()) return;
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->drawImage(QRectF(0, 0, width(), height()), picture_);
}

}  // namespace korvanta

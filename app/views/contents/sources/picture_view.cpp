/*
 * Draws the image of a ShownPicture and follows its changed signal. takePicture copies the image
 * and sets the implicit size, and paint stretches the copy over the item.
 */
#include "views/contents/sources/picture_view.h"

#include <QPainter>

namespace korvanta {

PictureView::PictureView(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void PictureView::setPicture(ShownPicture* picture) {
  if (picture == picture_) return;
  if (picture_) disconnect(picture_, nullptr, this, nullptr);
  picture_ = picture;
  if (picture_) connect(picture_, &ShownPicture::changed, this, &PictureView::takePicture);
  takePicture();
  emit pictureChanged();
}

void PictureView::takePicture() {
  const QImage image = picture_ ? picture_->image() : QImage();
  const QSizeF shown = picture_ ? picture_->shownSize() : QSizeF();
  setImplicitSize(shown.width(), shown.height());
  // The same key means the same pixels, so a change of the shown size alone sets the implicit size
  // without asking for a repaint here.
  if (image.cacheKey() == image_.cacheKey()) return;
  image_ = image;
  update();
}

void PictureView::paint(QPainter* painter) {
  if (image_.isNull()) return;
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->drawImage(QRectF(0, 0, width(), height()), image_);
}

}  // namespace korvanta

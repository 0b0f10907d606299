#pragma once

#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

#include "views/contents/sources/shown_picture.h"

namespace korvanta {

// A view's decoded picture, drawn stretched over the item; its implicit size is where the
// picture lies in its box (for a picture decoded elsewhere, its own size). The item keeps the
// picture's aspect unless the box stretches it.
class PictureView : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(korvanta::ShownPicture* picture READ picture WRITE setPicture NOTIFY pictureChanged FINAL)

 public:
  explicit PictureView(QQuickItem* parent = nullptr);

  ShownPicture* picture() const { return picture_; }
  void setPicture(ShownPicture* picture);

  void paint(QPainter* painter) override;

 signals:
  void pictureChanged();

 private:
  void takePicture();

  QPointer<ShownPicture> picture_;
  QImage image_;
};

}  // namespace korvanta

#pragma once

#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

#include "views/contents/sources/source_image.h"

namespace korvanta {

// The SVG picture an image source decoded, drawn stretched over the item (the item keeps its
// aspect); its implicit size is the picture's.
class PictureView : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(korvanta::ImageSource* imageSource READ imageSource WRITE setImageSource NOTIFY imageSourceChanged FINAL)

 public:
  explicit PictureView(QQuickItem* parent = nullptr);

  ImageSource* imageSource() const { return source_; }
  void setImageSource(ImageSource* source);

  void paint(QPainter* painter) override;

 signals:
  void imageSourceChanged();

 private:
  void takePicture();

  QPointer<ImageSource> source_;
  QImage picture_;
};

}  // namespace korvanta

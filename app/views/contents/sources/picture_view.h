#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace korvanta {

// A decoded picture drawn stretched over the item (the item keeps its aspect); its implicit size
// is the picture's.
class PictureView : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QImage picture READ picture WRITE setPicture NOTIFY pictureChanged FINAL)

 public:
  explicit PictureView(QQuickItem* parent = nullptr);

  const QImage& picture() const { return picture_; }
  void setPicture(const QImage& picture);

  void paint(QPainter* painter) override;

 signals:
  void pictureChanged();

 private:
  QImage picture_;
};

}  // namespace korvanta

#pragma once

#include <QImage>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include "views/contents/sources/picture_decode.h"

namespace korvanta {

// The picture a view shows, decoded off the UI thread for the box it fills. The picture shown
// stays until the next one is decoded, so that a replacement never shows an empty box; a file
// that cannot be shown clears it (and says why through `failed`). PictureView draws it.
class ShownPicture : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the view that shows it")
  // A decode is under way (the picture shown is the previous one).
  Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged FINAL)

 public:
  explicit ShownPicture(PictureFit fit, QObject* parent = nullptr);

  const QImage& image() const { return image_; }
  // Where the picture lies in its box (the box's units); empty when there is none.
  QSizeF shownSize() const { return shownSize_; }
  bool loading() const { return loading_; }

  // Decodes `path` for the box set last; the latest call wins.
  void load(const QString& path);
  // Shows a picture decoded elsewhere, at its own size.
  void show(const QImage& image);
  void clear();
  // The box (its units) and the screen's device pixels a unit. A picture decoded for a smaller
  // box than it could fill is decoded again.
  void setBox(QSizeF box, qreal pixelRatio);

 signals:
  void changed();
  void loadingChanged();
  // The file at `path` holds no picture that may be shown: `why`.
  void failed(const QString& path, const QString& why);

 private:
  QCoro::Task<> decode(QString path, unsigned generation);
  void set(const QImage& image, QSizeF shownSize);
  void setLoading(bool loading);

  PictureFit fit_;
  QImage image_;
  QSizeF shownSize_;
  QString path_;       // the file shown, or being decoded; empty for a picture decoded elsewhere
  QSize fullSize_;     // of the file shown
  bool waiting_ = false;  // for a box to decode `path_` for
  bool refused_ = false;  // `path_` cannot be shown
  QSizeF box_;
  qreal pixelRatio_ = 1;
  unsigned generation_ = 0;  // of the latest request: an older decode is dropped
  bool loading_ = false;
};

}  // namespace korvanta

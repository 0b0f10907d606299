#pragma once

#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include "views/contents/sources/shown_picture.h"
#include "views/contents/sources/source_view.h"

namespace korvanta {

// The view of an image source, which finds the source's local file once it has both the source
// and the display. A missing file asks the service worker to download the content files again
// after 1000 ms, so that a burst of missing files makes one request. An SVG picture is decoded
// here, off the UI thread, with its references confined to the content folder (ContentResource);
// other pictures are decoded for the box it fills (ShownPicture), the last picture staying until
// the next is ready. SourceImage.qml draws it.
// (The base is named in full: the QML type registrar finds it only so.)
class ImageSource : public korvanta::SourceView {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString fileKey READ fileKey NOTIFY sourceChanged FINAL)
  // What the view shows (PictureView draws it).
  Q_PROPERTY(korvanta::ShownPicture* picture READ picture CONSTANT FINAL)
  // Whether the file's kind is known yet.
  Q_PROPERTY(bool inspected READ inspected NOTIFY inspectedChanged FINAL)

 public:
  explicit ImageSource(QQuickItem* parent = nullptr);

  ShownPicture* picture() const { return picture_; }
  bool inspected() const { return inspected_; }
  // ContentHelper::getValueKeyFile of the source, derived once per source.
  QString fileKey() const { return fileKey_; }

  // Logs that the file at `path` is there but holds no picture that may be shown: `why`.
  void reportUnreadable(const QString& path, const QString& why) const;

 signals:
  void inspectedChanged();

 protected:
  void componentComplete() override;
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;

 private:
  void findFile();
  QCoro::Task<> inspect(QString path);
  void setInspected(bool inspected);
  void updateBox();
  void updateReady();

  ShownPicture* picture_;
  bool inspected_ = false;
  QString inspecting_;  // the file under inspection
  QString fileKey_;
};

}  // namespace korvanta

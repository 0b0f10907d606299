#pragma once

#include <QImage>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include "views/contents/sources/source_view.h"

namespace korvanta {

// The view of an image source, which finds the source's local file once it has both the source
// and the display. A missing file asks the service worker to download the content files again
// after 1000 ms, so that a burst of missing files makes one request. An SVG picture is decoded
// here, off the UI thread, with its references confined to the content folder (ContentResource);
// other pictures are decoded by the image view. SourceImage.qml draws it.
// (The base is named in full: the QML type registrar finds it only so.)
class ImageSource : public korvanta::SourceView {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QUrl url READ url NOTIFY urlChanged FINAL)
  Q_PROPERTY(QString fileKey READ fileKey NOTIFY sourceChanged FINAL)
  // Whether an SVG picture was decoded (PictureView draws it).
  Q_PROPERTY(bool hasSvgPicture READ hasSvgPicture NOTIFY urlChanged FINAL)
  // Whether the file's kind is known yet (url or svgPicture then tell what to draw).
  Q_PROPERTY(bool inspected READ inspected NOTIFY urlChanged FINAL)

 public:
  explicit ImageSource(QQuickItem* parent = nullptr);

  // The file for the image view to show; empty while it is missing or cannot be named, and for
  // an SVG picture.
  QUrl url() const { return url_; }
  // The decoded SVG picture (null for other files, and while it is being decoded).
  const QImage& svgPicture() const { return svgPicture_; }
  bool hasSvgPicture() const { return !svgPicture_.isNull(); }
  bool inspected() const { return inspected_; }
  // ContentHelper::getValueKeyFile of the source, derived once per source.
  QString fileKey() const { return fileKey_; }

  // Logs that the file is there but holds no picture that can be decoded.
  Q_INVOKABLE void reportUnreadable() const;
  void reportUnreadable(const QString& path) const;

 signals:
  void urlChanged();

 protected:
  void componentComplete() override;

 private:
  void findFile();
  QCoro::Task<> inspect(QString path);
  void show(const QUrl& url, const QImage& svgPicture);

  QUrl url_;
  QImage svgPicture_;
  bool inspected_ = false;
  QString inspecting_;  // the file under inspection
  QString fileKey_;
};

}  // namespace korvanta

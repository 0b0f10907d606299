#pragma once

#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include "views/contents/sources/source_view.h"

namespace korvanta {

// The view of an image source, which finds the source's local file once it has both the source
// and the display. A missing file asks the service worker to download the content files again
// after 1000 ms, so that a burst of missing files makes one request. SourceImage.qml draws it.
// (The base is named in full: the QML type registrar finds it only so.)
class ImageSource : public korvanta::SourceView {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QUrl url READ url NOTIFY urlChanged FINAL)
  Q_PROPERTY(QString fileKey READ fileKey NOTIFY sourceChanged FINAL)

 public:
  explicit ImageSource(QQuickItem* parent = nullptr);

  // The file to show; empty while it is missing or cannot be named.
  QUrl url() const { return url_; }
  // ContentHelper::getValueKeyFile of the source, derived once per source.
  QString fileKey() const { return fileKey_; }

  // Logs that the file is there but holds no picture that can be decoded.
  Q_INVOKABLE void reportUnreadable() const;

 signals:
  void urlChanged();

 protected:
  void componentComplete() override;

 private:
  void findFile();

  QUrl url_;
  QString fileKey_;
};

}  // namespace korvanta

#include "views/contents/sources/source_image.h"

#include "runtime/event.h"
#include "views/contents/sources/content_helper.h"
#include "views/contents/sources/local_file.h"

namespace korvanta {

ImageSource::ImageSource(QQuickItem* parent) : SourceView(parent) {
  connect(this, &SourceView::sourceChanged, this, [this] {
    fileKey_ = QString::fromStdString(ContentHelper::getValueKeyFile(source().map));
    findFile();
  });
  connect(this, &SourceView::displayChanged, this, &ImageSource::findFile);
}

void ImageSource::componentComplete() {
  SourceView::componentComplete();
  findFile();
}

void ImageSource::findFile() {
  // Looked up once the view is made (its source and display set), and again on a later change.
  if (!isComponentComplete() || !display() || source().map.empty()) return;
  const LocalFile file = findLocalFile(display(), source(), "SourceImage");
  const QUrl url = file.exists ? QUrl::fromLocalFile(QString::fromStdString(file.path)) : QUrl();
  if (url == url_) return;
  url_ = url;
  emit urlChanged();
}

void ImageSource::reportUnreadable() const {
  Event::log().error("SourceImage: " + url_.toLocalFile().toStdString() +
                     " cannot be read as a picture; the box stays empty");
}

}  // namespace korvanta

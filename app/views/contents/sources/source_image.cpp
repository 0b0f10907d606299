#include "views/contents/sources/source_image.h"

#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include "runtime/event.h"
#include "runtime/task.h"
#include "services/file_manager.h"
#include "views/contents/sources/content_helper.h"
#include "views/contents/sources/content_resource.h"
#include "views/contents/sources/local_file.h"
#include "views/contents/sources/source_refusals.h"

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
  if (!file.exists) {
    inspecting_.clear();
    show({}, {});
    return;
  }
  const QString path = QString::fromStdString(file.path);
  if (path == inspecting_) return;
  inspecting_ = path;
  // Not ready until the new file is known; the last picture stays until then.
  inspected_ = false;
  emit urlChanged();
  spawn(inspect(path));
}

QCoro::Task<> ImageSource::inspect(QString path) {
  struct Inspected {
    bool svg = false;
    QImage picture;
    QStringList refusals;
  };
  const QString folder = QString::fromStdString(display()->fileManager()->contentPath());
  // Off the UI thread: even the first bytes of a file are not read here.
  const auto work = [path, folder] {
    Inspected inspected;
    inspected.svg = ContentResource::isSvgFile(path);
    if (!inspected.svg) return inspected;
    ContentResource resources(folder);
    if (const auto bytes = resources.readFile(QUrl::fromLocalFile(path))) inspected.picture = resources.decodeImage(*bytes);
    inspected.refusals = resources.refusals();
    inspected.refusals.removeDuplicates();
    return inspected;
  };
  QFuture<Inspected> future = QtConcurrent::run(work);
  QPointer<ImageSource> self(this);
  const Inspected inspected = co_await future;
  if (!self || path != inspecting_) co_return;
  for (const QString& refusal : inspected.refusals) {
    logSourceRefusal(source(), "a reference of its SVG picture was refused: " + refusal.toStdString());
  }
  if (inspected.svg && inspected.picture.isNull()) reportUnreadable(path);
  show(inspected.svg ? QUrl() : QUrl::fromLocalFile(path), inspected.picture);
}

void ImageSource::show(const QUrl& url, const QImage& svgPicture) {
  if (inspected_ && url == url_ && svgPicture.cacheKey() == svgPicture_.cacheKey()) return;
  url_ = url;
  svgPicture_ = svgPicture;
  inspected_ = true;
  emit urlChanged();
}

void ImageSource::reportUnreadable() const { reportUnreadable(url_.toLocalFile()); }

void ImageSource::reportUnreadable(const QString& path) const {
  Event::log().error("SourceImage: " + path.toStdString() + " cannot be read as a picture; the box stays empty");
}

}  // namespace korvanta

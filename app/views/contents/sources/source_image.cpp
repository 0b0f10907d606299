/*
 * Finds the local file of an image source and brings its picture into picture_. findFile resolves
 * the path and starts inspect, which learns on a pool thread whether the file is an SVG: an SVG is
 * decoded there and passed to ShownPicture::show, another file goes to ShownPicture::load.
 * inspecting_ holds the path wanted now, and a result for a different path is dropped. The view is
 * ready once the file is inspected and no decode is running.
 */
#include "views/contents/sources/source_image.h"

#include <QCoroFuture>
#include <QGuiApplication>
#include <QQuickWindow>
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

ImageSource::ImageSource(QQuickItem* parent)
    : SourceView(parent), picture_(new ShownPicture(PictureFit::Contain, this)) {
  setReady(false);
  connect(picture_, &ShownPicture::loadingChanged, this, &ImageSource::updateReady);
  connect(picture_, &ShownPicture::failed, this, &ImageSource::reportUnreadable);
  connect(this, &SourceView::sourceChanged, this, [this] {
    fileKey_ = QString::fromStdString(ContentHelper::getValueKeyFile(source().map));
    findFile();
  });
  connect(this, &SourceView::displayChanged, this, &ImageSource::findFile);
}

// findFile ignores source and display changes before this point, so the lookup is made here. The
// box goes first so that load has a size to decode for.
void ImageSource::componentComplete() {
  SourceView::componentComplete();
  updateBox();
  findFile();
  updateReady();
}

void ImageSource::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  SourceView::geometryChange(newGeometry, oldGeometry);
  if (newGeometry.size() != oldGeometry.size()) updateBox();
}

void ImageSource::itemChange(ItemChange change, const ItemChangeData& value) {
  SourceView::itemChange(change, value);
  // A change of window or screen can alter the pixel ratio without resizing the item.
  if (change == ItemSceneChange || change == ItemDevicePixelRatioHasChanged) updateBox();
}

void ImageSource::updateBox() {
  const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : qApp->devicePixelRatio();
  picture_->setBox(size(), ratio);
}

// Decoded, or nothing to decode: a fade into this view waits for it.
void ImageSource::updateReady() { setReady(inspected_ && !picture_->loading()); }

void ImageSource::setInspected(bool inspected) {
  if (inspected == inspected_) return;
  inspected_ = inspected;
  updateReady();
  emit inspectedChanged();
}

void ImageSource::findFile() {
  // Looked up once the view is made (its source and display set), and again on a later change.
  if (!isComponentComplete() || !display() || source().map.empty()) return;
  const LocalFile file = findLocalFile(display(), source(), "SourceImage");
  if (!file.exists) {
    // Clearing the path drops an inspection still running and lets the same file be inspected
    // again if it turns up later. With nothing to decode, the view then counts as ready.
    inspecting_.clear();
    picture_->clear();
    setInspected(true);
    return;
  }
  const QString path = QString::fromStdString(file.path);
  if (path == inspecting_) return;
  inspecting_ = path;
  // Not ready until the new file is known; the last picture stays until then.
  setInspected(false);
  spawn(inspect(path));
}

QCoro::Task<> ImageSource::inspect(QString path) {
  struct Inspected {
    bool svg = false;
    QImage picture;
    QStringList refusals;
  };
  // Taken before the work starts, so that the pool thread has its own copy and does not touch the
  // view or its display.
  const QString folder = QString::fromStdString(display()->fileManager()->contentPath());
  // Off the UI thread: even the first bytes of a file are not read here.
  const auto work = [path, folder] {
    Inspected inspected;
    inspected.svg = ContentResource::isSvgFile(path);
    if (!inspected.svg) return inspected;
    ContentResource resources(folder);
    // The SVG file itself is read through ContentResource too; when that gives no bytes, the
    // picture stays null and is reported below.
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
  // show emits no failed signal, so an SVG without a picture is reported here; for other files
  // load reports through the signal.
  if (inspected.svg && inspected.picture.isNull()) reportUnreadable(path, QStringLiteral("cannot be read as a picture"));
  if (inspected.svg)
    picture_->show(inspected.picture);
  else
    picture_->load(path);
  // Comes after load, which has set loading by now: the other way round the view could turn ready
  // before its decode began.
  setInspected(true);
}

void ImageSource::reportUnreadable(const QString& path, const QString& why) const {
  Event::log().error("SourceImage: " + path.toStdString() + " " + why.toStdString() + "; the box stays empty");
}

}  // namespace korvanta

/*
 * Shows a still picture in place of a video and emits ended() once the source's own length has
 * passed. Completion of the item and later changes of source, display or loop all lead to start(),
 * which sets up picture and timer afresh.
 */
#include "views/source_video.h"

#include <filesystem>
#include <system_error>

#include "services/clock.h"
#include "services/side.h"
#include "views/local_file.h"

namespace korvanta {

VideoSource::VideoSource(QQuickItem* parent) : SourceView(parent) {
  connect(this, &SourceView::sourceChanged, this, &VideoSource::start);
  connect(this, &SourceView::displayChanged, this, &VideoSource::start);
  connect(this, &SourceView::loopChanged, this, &VideoSource::start);
}

VideoSource::~VideoSource() {
  if (end_) end_->cancel();
}

std::string VideoSource::getThumbnailFile(const std::string& file) {
  // Both "clip.mp4" and a dotless "clip" give "clip.png".
  const auto dot = file.rfind('.');
  return (dot == std::string::npos ? file + "." : file.substr(0, dot + 1)) + "png";
}

void VideoSource::componentComplete() {
  // Must come first: until the base call has run, isComponentComplete() is false and start()
  // returns at once.
  SourceView::componentComplete();
  start();
}

void VideoSource::start() {
  // Started once the view is made (its source, display and loop set), and again on a change.
  if (!isComponentComplete()) return;
  // Otherwise the previous source's timer could emit ended() during the new one.
  if (end_) end_->cancel();
  end_.reset();
  if (!display() || source().map.empty()) return;
  const LocalFile file = findLocalFile(display(), source(), "SourceVideo");
  QUrl thumbnail;
  if (!file.path.empty()) {
    const std::string picture = getThumbnailFile(file.path);
    std::error_code error;
    if (std::filesystem::exists(picture, error)) thumbnail = QUrl::fromLocalFile(QString::fromStdString(picture));
  }
  if (thumbnail != thumbnail_) {
    thumbnail_ = thumbnail;
    emit thumbnailChanged();
  }
  // A looping video never ends; one without a known length neither.
  if (!loop() && source().ownDuration > 0) {
    // Armed even when no video file was found, so the end still comes.
    end_ = Side::current().clock().singleShot(source().ownDuration, [this] { emit ended(); });
  }
}

}  // namespace korvanta

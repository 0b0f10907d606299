#include "views/contents/sources/source_video.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QVideoFrame>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "runtime/clock.h"
#include "runtime/event.h"
#include "runtime/side.h"
#include "views/contents/sources/local_file.h"

namespace korvanta {

VideoSource::VideoSource(QQuickItem* parent)
    : SourceView(parent), thumbnail_(new ShownPicture(PictureFit::Stretch, this)) {
  connect(thumbnail_, &ShownPicture::failed, this, [this](const QString& path, const QString& why) {
    Event::log().error("source (" + name() + "): its thumbnail " + path.toStdString() + " " + why.toStdString() +
                       "; a black box shows instead");
  });
  connect(this, &SourceView::sourceChanged, this, [this] {
    // The same file keeps playing where it is; another file, or one that has ended, starts over.
    if (!player_ || ended_ || failed_ || findLocalFile(display(), source(), "SourceVideo").path != path_) start();
  });
  connect(this, &SourceView::displayChanged, this, &VideoSource::start);
  connect(this, &SourceView::loopChanged, this, &VideoSource::start);
  connect(this, &SourceView::coveredChanged, this, &VideoSource::followCover);
}

VideoSource::~VideoSource() {
  release();
  countPlaying();
}

void VideoSource::countPlaying() {
  const bool now = showing_ && runs() && player_ && display();
  if (countedIn_ && (!now || countedIn_ != display())) {
    countedIn_->setVideoPlaying(this, false);
    countedIn_.clear();
  }
  if (now && !countedIn_) {
    countedIn_ = display();
    countedIn_->setVideoPlaying(this, true);
  }
}

std::string VideoSource::getThumbnailFile(const std::string& file) {
  const auto dot = file.rfind('.');
  return (dot == std::string::npos ? file + "." : file.substr(0, dot + 1)) + "png";
}

void VideoSource::setVideoSink(QVideoSink* sink) {
  if (sink == output_) return;
  output_ = sink;
  if (output_ && lastFrame_.isValid()) output_->setVideoFrame(lastFrame_);
  emit videoSinkChanged();
}

void VideoSource::setPlaying(bool playing) {
  if (playing == playing_) return;
  playing_ = playing;
  // A view brought forward looks for cover at once rather than at its next check.
  watchCover(true);
  if (player_ && !failed_) runs() ? player_->play() : player_->pause();
  countPlaying();
  emit playingChanged();
}

void VideoSource::setShowing(bool showing) {
  if (showing == showing_) return;
  showing_ = showing;
  countPlaying();
  emit showingChanged();
}

void VideoSource::componentComplete() {
  SourceView::componentComplete();
  start();
  watchCover(true);
}

void VideoSource::sceneLeft() {
  // A view taken out of the scene plays no more.
  release();
}

void VideoSource::sceneEntered(bool back) {
  if (back) start();
}

void VideoSource::followCover() {
  if (player_ && !failed_) runs() ? player_->play() : player_->pause();
  countPlaying();
  if (coveredEnd_) coveredEnd_->cancel();
  coveredEnd_.reset();
  // Its section may wait for its end: the rest of its length runs on the clock instead (to the
  // last whole second, where a playing one reports its end).
  if (!covered() || !playing_ || loop() || ended_ || failed_ || !player_) return;
  // A file covered from its start may not have told its length yet: the source's own length.
  const int64_t length = player_->duration() > 0 ? player_->duration() : source().ownDuration;
  if (length <= 0) return;
  const int64_t left = std::max<int64_t>(0, length / 1000 * 1000 - player_->position());
  coveredEnd_ = Side::current().clock().singleShot(left, [this] {
    if (ended_) return;
    ended_ = true;
    emit ended();
  });
}

void VideoSource::itemChange(ItemChange change, const ItemChangeData& value) {
  if (change == ItemSceneChange || change == ItemDevicePixelRatioHasChanged) updateBox();
  SourceView::itemChange(change, value);
}

void VideoSource::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  SourceView::geometryChange(newGeometry, oldGeometry);
  if (newGeometry.size() != oldGeometry.size()) updateBox();
}

void VideoSource::updateBox() {
  thumbnail_->setBox(size(), window() ? window()->effectiveDevicePixelRatio() : qApp->devicePixelRatio());
}

std::string VideoSource::name() const { return source().qmlName().toStdString(); }

void VideoSource::release() {
  if (end_) end_->cancel();
  end_.reset();
  if (coveredEnd_) coveredEnd_->cancel();
  coveredEnd_.reset();
  // Released on its own thread: stopping a playing player takes a while.
  player_.reset();
  lastFrame_ = {};
  countPlaying();
}

void VideoSource::start() {
  // Started once the view is made (its source, display and loop set), and again on a change.
  if (!isComponentComplete()) return;
  release();
  ended_ = false;
  failed_ = false;
  path_.clear();
  setShowing(false);
  if (!display() || source().map.empty()) return;
  const LocalFile file = findLocalFile(display(), source(), "SourceVideo");
  path_ = file.path;
  QString thumbnail;
  if (!file.path.empty()) {
    const std::string picture = getThumbnailFile(file.path);
    std::error_code error;
    if (std::filesystem::exists(picture, error)) thumbnail = QString::fromStdString(picture);
  }
  if (thumbnail != thumbnailPath_) {
    thumbnailPath_ = thumbnail;
    updateBox();
    thumbnail.isEmpty() ? thumbnail_->clear() : thumbnail_->load(thumbnail);
  }
  if (!file.exists) {
    endAfterOwnLength();
    return;
  }

  player_ = std::make_unique<MediaPlayerHost>();
  connect(player_.get(), &MediaPlayerHost::frameArrived, this, &VideoSource::frameArrived);
  connect(player_.get(), &MediaPlayerHost::errorOccurred, this, &VideoSource::fail);
  if (!loop()) connect(player_.get(), &MediaPlayerHost::progressed, this, &VideoSource::checkEnd);
  // A view prepared ahead of its switch opens the file and waits on its first frame.
  player_->open(QUrl::fromLocalFile(QString::fromStdString(file.path)), loop(), runs());
}

void VideoSource::frameArrived(const QVideoFrame& frame) {
  // An empty frame (the player stopping) would blank the output: the last picture stays.
  if (!frame.isValid() || failed_) return;
  lastFrame_ = frame;
  if (output_) output_->setVideoFrame(frame);
  setShowing(true);
}

void VideoSource::checkEnd() {
  if (ended_ || failed_ || !player_) return;
  const qint64 length = player_->duration();
  const qint64 position = player_->position();
  // A stream has no known length and no end to report.
  if (length <= 0) return;
  // In the last whole second, once.
  if (position > 0 && position / 1000 == length / 1000) {
    ended_ = true;
    emit ended();
    return;
  }
  if (player_->mediaStatus() == QMediaPlayer::EndOfMedia) {
    // The data ran out before the length the file announces: a truncated file. It has ended all
    // the same, or a section waiting for its end would wait for ever.
    ended_ = true;
    fail(QStringLiteral("the file ends at %1 ms of its %2 ms").arg(position).arg(length));
    emit ended();
  }
}

void VideoSource::fail(const QString& description) {
  if (failed_) return;
  failed_ = true;
  Event::log().error("source (" + name() + "): " + description.toStdString());
  setShowing(false);
  if (player_) player_->stop();
  endAfterOwnLength();
}

void VideoSource::endAfterOwnLength() {
  // A video that cannot play still takes its turn: a section waiting for its end moves on after
  // the video's own length instead of keeping the placeholder for ever.
  if (loop() || ended_ || source().ownDuration <= 0) return;
  end_ = Side::current().clock().singleShot(source().ownDuration, [this] {
    if (ended_) return;
    ended_ = true;
    emit ended();
  });
}

}  // namespace korvanta

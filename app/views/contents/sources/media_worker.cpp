#include "views/contents/sources/media_worker.h"

#include <QAudioOutput>
#include <QVideoSink>

namespace korvanta {

MediaWorker::MediaWorker(bool withSound) : withSound_(withSound) {}

MediaWorker::~MediaWorker() {
  if (player_) player_->disconnect(this);
  if (frames_) frames_->disconnect(this);
  // The player first: it holds the sink and the audio output.
  player_.reset();
  frames_.reset();
  audio_.reset();
}

void MediaWorker::make() {
  if (player_) return;
  player_ = std::make_unique<QMediaPlayer>();
  frames_ = std::make_unique<QVideoSink>();
  player_->setVideoSink(frames_.get());
  // Without a sound device the video plays on silently.
  if (withSound_) {
    audio_ = std::make_unique<QAudioOutput>();
    player_->setAudioOutput(audio_.get());
  }
  connect(frames_.get(), &QVideoSink::videoFrameChanged, this, &MediaWorker::frameArrived);
  connect(player_.get(), &QMediaPlayer::errorOccurred, this,
          [this](QMediaPlayer::Error, const QString& description) { emit errorOccurred(description); });
  connect(player_.get(), &QMediaPlayer::positionChanged, this, &MediaWorker::report);
  connect(player_.get(), &QMediaPlayer::durationChanged, this, &MediaWorker::report);
  connect(player_.get(), &QMediaPlayer::mediaStatusChanged, this, &MediaWorker::report);
  connect(player_.get(), &QMediaPlayer::playbackStateChanged, this, &MediaWorker::report);
}

void MediaWorker::open(const QUrl& file, bool loop, bool playing) {
  make();
  player_->setLoops(loop ? QMediaPlayer::Infinite : 1);
  player_->setSource(file);
  if (player_->error() != QMediaPlayer::NoError) {
    emit errorOccurred(player_->errorString());
    return;
  }
  // A player prepared ahead of its switch opens the file and waits on its first frame.
  playing ? player_->play() : player_->pause();
}

void MediaWorker::play() {
  if (player_) player_->play();
}

void MediaWorker::pause() {
  if (player_) player_->pause();
}

void MediaWorker::stop() {
  if (player_) player_->stop();
}

void MediaWorker::report() {
  emit reported(player_->playbackState(), player_->mediaStatus(), player_->position(), player_->duration());
}

}  // namespace korvanta

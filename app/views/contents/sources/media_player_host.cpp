#include "views/contents/sources/media_player_host.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMediaDevices>
#include <QThread>
#include <atomic>

#include "views/contents/sources/media_worker.h"

namespace korvanta {
namespace {

// Players not yet released. Counted so that the application waits for them on its way out:
// a player still stopping when the libraries unload would crash the exit.
std::atomic<int> running{0};

void waitAtExit() { MediaPlayerHost::waitForReleased(2000); }

}  // namespace

MediaPlayerHost::MediaPlayerHost(QObject* parent) : QObject(parent), thread_(new QThread), worker_(nullptr) {
  static const bool waitRegistered = [] {
    qAddPostRoutine(waitAtExit);
    return true;
  }();
  (void)waitRegistered;
  // Asked here, on the UI thread, so that the media back end is set up on the thread that
  // outlives every player.
  const bool withSound = !QMediaDevices::defaultAudioOutput().isNull();
  thread_->setObjectName(QStringLiteral("media"));
  worker_ = new MediaWorker(withSound);
  worker_->moveToThread(thread_);
  connect(worker_, &MediaWorker::frameArrived, this, &MediaPlayerHost::frameArrived);
  connect(worker_, &MediaWorker::errorOccurred, this, &MediaPlayerHost::errorOccurred);
  connect(worker_, &MediaWorker::reported, this, &MediaPlayerHost::report);
  QThread* thread = thread_;
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  ++running;
  thread_->start();
}

MediaPlayerHost::~MediaPlayerHost() {
  worker_->disconnect(this);
  // Released on its own thread, which then ends.
  QMetaObject::invokeMethod(
      worker_,
      [worker = worker_] {
        delete worker;
        --running;
        QThread::currentThread()->quit();
      },
      Qt::QueuedConnection);
}

void MediaPlayerHost::open(const QUrl& file, bool loop, bool playing) {
  QMetaObject::invokeMethod(worker_, [worker = worker_, file, loop, playing] { worker->open(file, loop, playing); },
                            Qt::QueuedConnection);
}

void MediaPlayerHost::play() {
  QMetaObject::invokeMethod(worker_, &MediaWorker::play, Qt::QueuedConnection);
}

void MediaPlayerHost::pause() {
  QMetaObject::invokeMethod(worker_, &MediaWorker::pause, Qt::QueuedConnection);
}

void MediaPlayerHost::stop() {
  QMetaObject::invokeMethod(worker_, &MediaWorker::stop, Qt::QueuedConnection);
}

void MediaPlayerHost::report(QMediaPlayer::PlaybackState state, QMediaPlayer::MediaStatus media, qint64 position,
                             qint64 duration) {
  state_ = state;
  media_ = media;
  position_ = position;
  duration_ = duration;
  emit progressed();
}

bool MediaPlayerHost::waitForReleased(int timeoutMs) {
  const QDeadlineTimer deadline(timeoutMs);
  while (running.load() > 0 && !deadline.hasExpired()) QThread::msleep(10);
  return running.load() == 0;
}

}  // namespace korvanta

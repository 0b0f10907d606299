#pragma once

#include <QMediaPlayer>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVideoFrame>

class QThread;

namespace korvanta {

class MediaWorker;

// A media player on a thread of its own. Qt's GStreamer back end blocks the thread that stops or
// releases a playing player for about a third of a second, so the UI thread never holds one:
// the player is made, driven and released on its own thread, and what it reports (its frames,
// its state, an error) comes back to this object's thread queued. Released, the player stops on
// its thread while this object is already gone; the thread ends after it.
class MediaPlayerHost : public QObject {
  Q_OBJECT

 public:
  explicit MediaPlayerHost(QObject* parent = nullptr);
  ~MediaPlayerHost() override;

  // Opens the file, to play `loop` times over (or once) or to wait paused on its first frame.
  void open(const QUrl& file, bool loop, bool playing);
  void play();
  void pause();
  void stop();

  // The player's state as it last reported it.
  QMediaPlayer::PlaybackState playbackState() const { return state_; }
  QMediaPlayer::MediaStatus mediaStatus() const { return media_; }
  qint64 position() const { return position_; }
  qint64 duration() const { return duration_; }

  // Waits until every released player's thread has ended, or `timeoutMs` passed; whether all ended.
  static bool waitForReleased(int timeoutMs);

 signals:
  // A frame decoded, on this object's thread.
  void frameArrived(const QVideoFrame& frame);
  void errorOccurred(const QString& description);
  // Any of the state, the media status, the position or the length changed.
  void progressed();

 private:
  void report(QMediaPlayer::PlaybackState state, QMediaPlayer::MediaStatus media, qint64 position, qint64 duration);

  QThread* thread_;
  MediaWorker* worker_;
  QMediaPlayer::PlaybackState state_ = QMediaPlayer::StoppedState;
  QMediaPlayer::MediaStatus media_ = QMediaPlayer::NoMedia;
  qint64 position_ = 0;
  qint64 duration_ = 0;
};

}  // namespace korvanta

#pragma once

#include <QMediaPlayer>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVideoFrame>
#include <memory>

class QAudioOutput;
class QVideoSink;

namespace korvanta {

// The player behind a MediaPlayerHost, living on the host's media thread: every call and every
// signal of it belongs to that thread.
class MediaWorker : public QObject {
  Q_OBJECT

 public:
  explicit MediaWorker(bool withSound);
  ~MediaWorker() override;

  void open(const QUrl& file, bool loop, bool playing);
  void play();
  void pause();
  void stop();

 signals:
  void frameArrived(const QVideoFrame& frame);
  void errorOccurred(const QString& description);
  void reported(QMediaPlayer::PlaybackState state, QMediaPlayer::MediaStatus media, qint64 position, qint64 duration);

 private:
  void make();
  void report();

  bool withSound_;
  std::unique_ptr<QMediaPlayer> player_;
  std::unique_ptr<QAudioOutput> audio_;
  // The player's own sink: its frames are handed on to the host.
  std::unique_ptr<QVideoSink> frames_;
};

}  // namespace korvanta

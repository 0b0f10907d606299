#pragma once

#include <QPointer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <string>

#include "views/contents/sources/media_player_host.h"
#include "views/contents/sources/shown_picture.h"
#include "views/contents/sources/source_view.h"


namespace korvanta {

class Timer;

// The view of a video source: a player of the local file (on a thread of its own, so that
// releasing it never holds the screen) whose frames go to `videoSink` (the sink of the QML video
// output), and the placeholder picture (the video's thumbnail decoded for the box, else a black
// box) until the first frame arrives or when the player fails. A missing file asks for the
// downloads again and keeps the placeholder. A view made for the next switch waits paused on its
// first frame (`playing` false) until it is shown, so that a fade never runs into black. A video
// covered by an opaque view above it is paused and goes on where it was once it can be seen
// again; covered while its section waits for its end, it still ends after its remaining length.
class VideoSource : public korvanta::SourceView {
  Q_OBJECT
  QML_ELEMENT
  // The thumbnail, decoded for the box; empty when there is none (a black box shows instead).
  Q_PROPERTY(korvanta::ShownPicture* thumbnail READ thumbnail CONSTANT FINAL)
  // Where the frames are shown.
  Q_PROPERTY(QVideoSink* videoSink READ videoSink WRITE setVideoSink NOTIFY videoSinkChanged FINAL)
  // A frame of the video is shown; until then, and after a failure, the placeholder.
  Q_PROPERTY(bool showing READ showing NOTIFY showingChanged FINAL)
  // Whether the video plays; a view prepared ahead of its switch waits on its first frame.
  Q_PROPERTY(bool playing READ playing WRITE setPlaying NOTIFY playingChanged FINAL)

 public:
  explicit VideoSource(QQuickItem* parent = nullptr);
  ~VideoSource() override;

  ShownPicture* thumbnail() const { return thumbnail_; }
  QVideoSink* videoSink() const { return output_; }
  void setVideoSink(QVideoSink* sink);
  bool showing() const { return showing_; }
  bool playing() const { return playing_; }
  void setPlaying(bool playing);
  // The player of the file; none while the file is missing or the view is out of the scene.
  const MediaPlayerHost* player() const { return player_.get(); }

  // The thumbnail of a video file: the same path with its extension replaced by "png".
  static std::string getThumbnailFile(const std::string& file);

 signals:
  void videoSinkChanged();
  void showingChanged();
  void playingChanged();

 protected:
  void componentComplete() override;
  void sceneLeft() override;
  void sceneEntered(bool back) override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

 private:
  void start();
  void release();
  void setShowing(bool showing);
  void frameArrived(const QVideoFrame& frame);
  void checkEnd();
  // Tells the display whether this view plays in view (shown and playing).
  void countPlaying();
  void fail(const QString& description);
  void endAfterOwnLength();
  // Plays when asked to and not covered.
  bool runs() const { return playing_ && !covered(); }
  void followCover();
  std::string name() const;

  void updateBox();

  ShownPicture* thumbnail_;
  QString thumbnailPath_;
  std::string path_;  // the local file of the source
  QPointer<QVideoSink> output_;
  std::unique_ptr<MediaPlayerHost> player_;
  QVideoFrame lastFrame_;  // the last whole frame, for an output set later
  bool showing_ = false;
  QPointer<DisplayContext> countedIn_;
  bool playing_ = true;
  bool ended_ = false;
  bool failed_ = false;
  std::shared_ptr<Timer> end_;
  std::shared_ptr<Timer> coveredEnd_;  // the end of a video that is covered
};

}  // namespace korvanta

#pragma once

#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <string>

#include "views/source_view.h"

namespace korvanta {

class Timer;

// A video source without its player: the placeholder picture (the video's thumbnail, else a
// black box) for the video's own length, then its end, so that a section moves on as it would
// after the video. A missing video file asks for the downloads again.
class VideoSource : public korvanta::SourceView {
  Q_OBJECT
  QML_ELEMENT
  // The thumbnail file; empty when there is none (a black box shows instead).
  Q_PROPERTY(QUrl thumbnail READ thumbnail NOTIFY thumbnailChanged FINAL)

 public:
  explicit VideoSource(QQuickItem* parent = nullptr);
  ~VideoSource() override;

  QUrl thumbnail() const { return thumbnail_; }
  // The thumbnail of a video file: the same path with its extension replaced by "png".
  static std::string getThumbnailFile(const std::string& file);

 signals:
  void thumbnailChanged();

 protected:
  void componentComplete() override;

 private:
  void start();

  QUrl thumbnail_;
  std::shared_ptr<Timer> end_;
};

}  // namespace korvanta

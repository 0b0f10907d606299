#include "views/contents/display_context.h"

#include "services/file_manager.h"

namespace korvanta {

DisplayContext::DisplayContext(std::shared_ptr<FileManager> files, QObject* parent)
    : QObject(parent), files_(std::move(files)) {}

DisplayContext::~DisplayContext() = default;

void DisplayContext::setWindowSize(QSizeF size) {
  if (size == windowSize_) return;
  windowSize_ = size;
  emit windowSizeChanged();
}

void DisplayContext::setVideoPlaying(const QObject* video, bool playing) {
  if (playing) {
    playingVideos_.insert(video);
  } else {
    playingVideos_.erase(video);
  }
}

}  // namespace korvanta

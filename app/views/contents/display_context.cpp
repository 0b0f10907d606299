/*
 * Holds what the views of one screen share, and divides the limit on sections among the content
 * views, each known by its address.
 */
#include "views/contents/display_context.h"

#include <algorithm>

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

size_t DisplayContext::claimSections(const QObject* owner, size_t wanted) {
  size_t others = 0;
  for (const auto& [holder, count] : sectionClaims_) {
    if (holder != owner) others += count;
  }
  // With 900 held by others, a wish for 300 is granted 100. The inner min keeps the unsigned
  // subtraction from wrapping below zero.
  const size_t granted = std::min(wanted, kMaxSectionsOnScreen - std::min(others, kMaxSectionsOnScreen));
  sectionClaims_[owner] = granted;
  return granted;
}

}  // namespace korvanta

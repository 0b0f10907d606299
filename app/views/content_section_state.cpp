/*
 * Rotates a section through its list of sources, one at a time. Completion of the component
 * presents the first source and arms a one-shot timer; when that fires, or a video reports its
 * end, updateWidget() moves the index, arms the timer for the new source and presents it. The
 * index, the sources and the timer are the shared state, and switched() tells the view that the
 * result has changed.
 */
#include "views/content_section_state.h"

#include "services/clock.h"
#include "services/side.h"
#include "views/content_helper.h"

namespace korvanta {

namespace {
const SourceValue kNoSource{};
}

ContentSectionState::ContentSectionState(QObject* parent) : QObject(parent) {}

ContentSectionState::~ContentSectionState() {
  if (timer_) timer_->cancel();
}

void ContentSectionState::setSection(const SectionValue& section) {
  if (section == section_) return;
  section_ = section;
  // The sources stay those the state was made with; the cross-fade time follows the map.
  if (!complete_) sources_ = section.sources;
  emit sectionChanged();
}

void ContentSectionState::setGeneration(int generation) {
  if (generation == generation_) return;
  generation_ = generation;
  // Only presents again: the index and a running timer stay, so a rebuild doesn't restart the
  // source's time.
  if (complete_) present();
  emit generationChanged();
}

const SourceValue& ContentSectionState::current() const {
  return index_ < sources_.size() ? sources_[index_] : kNoSource;
}

bool ContentSectionState::timerArmed() const { return timer_ && timer_->isActive(); }

ContentSectionState::Renderer ContentSectionState::rendererFor(const std::string& type) {
  if (type == "content") return Renderer::Content;
  if (type == "text") return Renderer::Text;
  if (type == "image") return Renderer::Image;
  if (type == "video") return Renderer::Video;
  if (type == "web-windows" || type == "web") return Renderer::Web;
  // "web-android", "web-browser" and unknown kinds have no renderer here: an empty box.
  return Renderer::Blank;
}

void ContentSectionState::componentComplete() {
  complete_ = true;
  present();
  runNextTimer();
}

void ContentSectionState::present() {
  const SourceValue& source = current();
  const QString key = QString::fromStdString(ContentHelper::getValueKey(source.map));
  const Renderer renderer = rendererFor(source.type);
  // Compares with the previous presentation, so it must run before those fields are overwritten;
  // the first presentation is never in place.
  inPlace_ = shown_ && key == currentKey_ && renderer == renderer_;
  currentKey_ = key;
  renderer_ = renderer;
  shown_ = true;
  emit switched();
}

void ContentSectionState::updateWidget() {
  if (timer_) timer_->cancel();
  timer_.reset();
  // Must come before runNextTimer(), which reads the duration of the current source.
  nextSource();
  runNextTimer();
  present();
}

void ContentSectionState::nextSource() {
  if (sources_.empty()) return;
  index_ = (index_ + 1) % sources_.size();
}

void ContentSectionState::runNextTimer() {
  if (sources_.size() <= 1) return;
  const SourceValue& source = current();
  if (source.duration <= 0) return;
  // A video shown for exactly its own length advances at its end instead.
  if (source.type == "video" && source.duration == source.ownDuration) return;
  timer_ = Side::current().clock().singleShot(source.duration, [this] { updateWidget(); });
}

void ContentSectionState::videoEnded() {
  const SourceValue& source = current();
  // For a video of length 10000 among several sources, a duration of 10000 advances here, while
  // 15000 waits for the timer.
  if (source.duration == source.ownDuration) updateWidget();
}

}  // namespace korvanta

#include "views/contents/content_section_state.h"

#include "runtime/clock.h"
#include "runtime/side.h"
#include "utilities/map_json_helper.h"
#include "views/contents/sources/content_helper.h"

namespace korvanta {

namespace {
const SourceValue kNoSource{};
}

ContentSectionState::ContentSectionState(QObject* parent) : QObject(parent), switcher_(new SectionSwitcher(*this)) {}

ContentSectionState::~ContentSectionState() {
  if (timer_) timer_->cancel();
  if (prepare_) prepare_->cancel();
  // Cut by a content change or a stop, unless it had been shown its time already.
  play_.end(playRanOut_ || (playDuration_ > 0 && play_.shownMs() >= playDuration_));
}

void ContentSectionState::viewOnScreen() {
  // The same source shown again in place by a rebuild of the content goes on with its play.
  if (play_.running() && !playRanOut_) return;
  if (awaitingFrame_) return;
  awaitingFrame_ = true;
  emit awaitingFrameChanged();
}

void ContentSectionState::framePresented() {
  if (!awaitingFrame_) return;
  awaitingFrame_ = false;
  emit awaitingFrameChanged();
  play_.end(playRanOut_ || (playDuration_ > 0 && play_.shownMs() >= playDuration_));
  playRanOut_ = false;
  if (!section_.tracked || sources_.empty()) return;
  const SourceValue& source = current();
  playDuration_ = source.duration;
  play_.begin(Json{{"content_id", section_.contentId},
                   {"section_id", MapExtGetObject::get<std::string>(section_.map, "id", "")},
                   {"section_index", section_.index},
                   {"source", MapExtGetObject::get<std::string>(source.map, "id", "")},
                   {"source_id", MapExtGetObject::get<std::string>(source.map, "source_id", "")},
                   {"type", source.type},
                   {"name", MapExtGetObject::get<std::string>(source.map, "name", "")}});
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
  if (complete_) present();
  emit generationChanged();
}

const SourceValue& ContentSectionState::current() const {
  return index_ < sources_.size() ? sources_[index_] : kNoSource;
}

bool ContentSectionState::timerArmed() const { return timer_ && timer_->isActive(); }

const SourceValue& ContentSectionState::upcoming() const {
  return upcoming_ && upcomingIndex_ < sources_.size() ? sources_[upcomingIndex_] : kNoSource;
}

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
  schedulePrepare();
}

void ContentSectionState::present() {
  const SourceValue& source = current();
  const QString key = upcomingKey_ && upcomingIndex_ == index_
                          ? *upcomingKey_
                          : QString::fromStdString(ContentHelper::getValueKey(source.map));
  const Renderer renderer = rendererFor(source.type);
  inPlace_ = shown_ && key == currentKey_ && renderer == renderer_;
  currentKey_ = key;
  renderer_ = renderer;
  shown_ = true;
  emit switched();
}

void ContentSectionState::updateWidget() {
  playRanOut_ = play_.running();
  if (timer_) timer_->cancel();
  timer_.reset();
  nextSource();
  runNextTimer();
  present();
  upcoming_ = false;
  upcomingKey_.reset();
  schedulePrepare();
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

void ContentSectionState::schedulePrepare() {
  if (prepare_) prepare_->cancel();
  prepare_.reset();
  if (sources_.size() <= 1) return;
  if (rendererFor(sources_[(index_ + 1) % sources_.size()].type) != Renderer::Video) return;
  // When the current source leaves: at its timer, or at the end of a video that runs its length.
  const SourceValue& source = current();
  int64_t leavesAfter = -1;
  if (timerArmed()) {
    leavesAfter = source.duration;
  } else if (source.type == "video" && source.duration > 0 && source.duration == source.ownDuration) {
    leavesAfter = source.ownDuration;
  }
  if (leavesAfter < 0) return;
  const int64_t wait = leavesAfter - kPrepareMs;
  if (wait <= 0) {
    prepareNext();
    return;
  }
  prepare_ = Side::current().clock().singleShot(wait, [this] { prepareNext(); });
}

void ContentSectionState::prepareNext() {
  const size_t next = (index_ + 1) % sources_.size();
  const SourceValue& source = sources_[next];
  upcomingIndex_ = next;
  upcomingKey_ = QString::fromStdString(ContentHelper::getValueKey(source.map));
  // A view that will be replaced in place keeps its player: nothing to make ahead.
  if (*upcomingKey_ == currentKey_ && renderer_ == Renderer::Video) return;
  upcoming_ = true;
  emit preparing();
}

void ContentSectionState::videoEnded() {
  const SourceValue& source = current();
  if (source.duration == source.ownDuration) updateWidget();
}

}  // namespace korvanta

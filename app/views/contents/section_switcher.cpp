/*
 * Cross-fades a section's sources between two slots. A switch of the rotation arrives in
 * present(), which asks for the new source in a slot at opacity 0; viewLoaded() brings its view,
 * and startWhenReady() makes that slot the shown one and starts the fade. stepFade() then moves
 * both opacities, and finishFade() unloads the outgoing slot. shown_, incoming_, fading_ and
 * prepared_ hold slot numbers, negative for none. Nothing is presented or prepared before begin().
 */
#include "views/contents/section_switcher.h"

#include "views/contents/content_section_state.h"
#include "views/contents/sources/source_video.h"
#include "views/contents/sources/source_view.h"

namespace korvanta {

SectionSwitcher::SectionSwitcher(ContentSectionState& rotation) : QObject(&rotation), rotation_(rotation) {
  fade_.setFrom(0);
  fade_.setTo(1);
  connect(&fade_, &SteppedValue::valueChanged, this, &SectionSwitcher::stepFade);
  connect(&fade_, &SteppedValue::finished, this, &SectionSwitcher::finishFade);
  connect(&rotation_, &ContentSectionState::switched, this, &SectionSwitcher::present);
  connect(&rotation_, &ContentSectionState::preparing, this, &SectionSwitcher::prepare);
}

void SectionSwitcher::begin() {
  begun_ = true;
  present();
}

void SectionSwitcher::setOpacity(int slot, double opacity) {
  if (slots_[slot].opacity == opacity) return;
  slots_[slot].opacity = opacity;
  emit slotsChanged();
}

void SectionSwitcher::setZ(int slot, int z) {
  if (slots_[slot].z == z) return;
  slots_[slot].z = z;
  emit slotsChanged();
}

void SectionSwitcher::load(int slot, int renderer, const SourceValue& source, bool playing) {
  // Cleared before the signal, since a receiver may call viewLoaded() during the emit and set the
  // new view.
  slots_[slot].view = nullptr;
  emit loadRequested(slot, renderer, source, rotation_.loop(), playing);
}

void SectionSwitcher::unload(int slot) {
  slots_[slot].view = nullptr;
  emit unloadRequested(slot);
}

void SectionSwitcher::viewLoaded(int slot, SourceView* view) {
  if (slot < 0 || slot > 1) return;
  slots_[slot].view = view;
  if (!view) return;
  // The incoming view fades in once it can be seen (an image decoded).
  connect(view, &SourceView::readyChanged, this, [this, slot] {
    if (slot == incoming_) startWhenReady();
  });
  // A video's end may advance the section, while it shows.
  connect(view, &SourceView::ended, this, [this, slot] {
    if (slot == shown_) rotation_.videoEnded();
  });
}

void SectionSwitcher::present() {
  if (!begun_) return;
  SourceView* shownView = shown_ >= 0 ? slots_[shown_].view.data() : nullptr;
  // In place, the view on show is kept and just given the new source, with no fade; not while
  // another view is on its way in.
  if (shownView && rotation_.inPlace() && incoming_ < 0) {
    shownView->setSource(rotation_.current());
    rotation_.viewOnScreen();
    return;
  }
  // A running fade holds both slots, so it is brought to its end first to free one.
  finishFade();
  if (prepared_ >= 0 && preparedIndex_ == rotation_.index() && rotation_.renderer() == ContentSectionState::Renderer::Video) {
    // The video made ahead waits on its first frame: the fade runs into that frame.
    const int ready = prepared_;
    prepared_ = -1;
    preparedIndex_ = -1;
    setZ(ready, 1);
    if (shown_ >= 0) setZ(shown_, 0);
    if (auto* video = qobject_cast<VideoSource*>(slots_[ready].view.data())) video->setPlaying(true);
    incoming_ = ready;
    startWhenReady();
    return;
  }
  dropPrepared();
  const int slot = freeSlot();
  setOpacity(slot, 0);
  setZ(slot, 1);
  if (shown_ >= 0) setZ(shown_, 0);
  incoming_ = slot;
  load(slot, static_cast<int>(rotation_.renderer()), rotation_.current(), true);
  startWhenReady();
}

void SectionSwitcher::prepare() {
  // The next source's video, made in the free slot paused on its first frame and unseen.
  if (!begun_ || rotation_.upcomingIndex() < 0) return;
  // No slot can be spared during a switch; finishFade() takes the request up again.
  if (fading_ >= 0 || incoming_ >= 0) {
    preparePending_ = true;
    return;
  }
  preparePending_ = false;
  dropPrepared();
  const int slot = freeSlot();
  setOpacity(slot, 0);
  setZ(slot, 0);
  prepared_ = slot;
  preparedIndex_ = rotation_.upcomingIndex();
  load(slot, static_cast<int>(ContentSectionState::Renderer::Video), rotation_.upcoming(), false);
}

void SectionSwitcher::dropPrepared() {
  // A prepared slot that has since become the shown or incoming one is in use: just the note of it
  // is cleared.
  if (prepared_ >= 0 && prepared_ != shown_ && prepared_ != incoming_) unload(prepared_);
  prepared_ = -1;
  preparedIndex_ = -1;
}

void SectionSwitcher::finishFade() {
  // complete() reports `finished`, which comes back here: the rest runs once.
  if (fade_.running()) fade_.complete();
  if (fading_ >= 0 && fading_ != shown_) unload(fading_);
  fading_ = -1;
  if (shown_ >= 0) setOpacity(shown_, 1);
  if (preparePending_) prepare();
}

void SectionSwitcher::startWhenReady() {
  if (incoming_ < 0) return;
  const SourceView* view = slots_[incoming_].view;
  // A slot without a view does not hold up the switch; a view that is not ready does, until its
  // readyChanged calls this again.
  if (view && !view->ready()) return;
  const int outgoing = shown_;
  shown_ = incoming_;
  incoming_ = -1;
  rotation_.viewOnScreen();
  if (outgoing < 0 || rotation_.transitionMs() <= 0) {
    setOpacity(shown_, 1);
    if (outgoing >= 0) unload(outgoing);
    return;
  }
  fading_ = outgoing;
  fadingFrom_ = slots_[outgoing].opacity;
  fade_.setDuration(rotation_.transitionMs());
  fade_.start();
  stepFade();
}

void SectionSwitcher::stepFade() {
  const double level = fade_.value();
  if (shown_ >= 0) setOpacity(shown_, level);
  // Scaled from the opacity the outgoing slot had when the fade began: at level 0.25, a slot that
  // began at 1 is at 0.75, and one that began at 0.5 is at 0.375.
  if (fading_ >= 0) setOpacity(fading_, fadingFrom_ * (1 - level));
}

}  // namespace korvanta

#include "views/contents/sources/source_view.h"

namespace korvanta {

SourceView::SourceView(QQuickItem* parent) : QQuickItem(parent) {}

void SourceView::setSource(const SourceValue& source) {
  if (source == source_) return;
  source_ = source;
  emit sourceChanged();
}

void SourceView::setDisplay(DisplayContext* display) {
  if (display == display_) return;
  display_ = display;
  emit displayChanged();
}

void SourceView::setReady(bool ready) {
  if (ready == ready_) return;
  ready_ = ready;
  emit readyChanged();
}

void SourceView::setLoop(bool loop) {
  if (loop == loop_) return;
  loop_ = loop;
  emit loopChanged();
}

}  // namespace korvanta

/*
 * Keeps the state that source renderers share, signals real changes of it, and works out whether
 * an opaque view hides this one. A cover check climbs from the view to the root, and at each level
 * searches the siblings painted later, down through their children. The result goes to `covered`,
 * and a one-shot timer repeats the check while watching is on and the view has a window. Scene
 * changes reach the derived renderers through sceneLeft and sceneEntered.
 */
#include "views/contents/sources/source_view.h"

#include <algorithm>
#include <vector>

#include "runtime/clock.h"
#include "runtime/side.h"

namespace korvanta {

namespace {

// Fully drawn: visible, and neither it nor any item above it in the tree lets what is below
// show through (a fade in progress does).
bool drawnWhole(const QQuickItem* item) {
  // isVisible() already accounts for hidden parents, but opacity() is the item's own, hence the
  // walk up.
  if (!item->isVisible()) return false;
  for (const QQuickItem* at = item; at; at = at->parentItem()) {
    if (at->opacity() < 1.0) return false;
  }
  return true;
}

bool holdsOpaqueOver(const QQuickItem* item, const QRectF& box) {
  if (!item->isVisible() || item->opacity() <= 0) return false;
  if (const auto* view = qobject_cast<const SourceView*>(item)) {
    // One view must hold the whole box: two that each hide half of it do not count.
    if (view->opaque() && drawnWhole(view) && view->mapRectToScene(view->boundingRect()).contains(box)) return true;
    if (!view->holdsViews()) return false;
  }
  const auto children = item->childItems();
  return std::any_of(children.begin(), children.end(), [&](const QQuickItem* child) { return holdsOpaqueOver(child, box); });
}

// The children of `parent` in the order they are painted: by z, then in their order.
std::vector<const QQuickItem*> paintOrder(const QQuickItem* parent) {
  const auto children = parent->childItems();
  std::vector<const QQuickItem*> order(children.begin(), children.end());
  // Stable, so equal z keeps child order: z values 0, 1, 0 paint as first, third, second.
  std::stable_sort(order.begin(), order.end(), [](const QQuickItem* a, const QQuickItem* b) { return a->z() < b->z(); });
  return order;
}

}  // namespace

SourceView::SourceView(QQuickItem* parent) : QQuickItem(parent) {}

SourceView::~SourceView() {
  // The timer's callback holds a bare `this`, so it must not outlive the view.
  if (coverCheck_) coverCheck_->cancel();
}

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

void SourceView::setOpaque(bool opaque) {
  if (opaque == opaque_) return;
  opaque_ = opaque;
  emit opaqueChanged();
}

void SourceView::setCovered(bool covered) {
  // Checks repeat every 200 ms, but listeners hear only of a change.
  if (covered == covered_) return;
  covered_ = covered;
  emit coveredChanged();
}

bool SourceView::coveredInScene(const QQuickItem* item) {
  if (!item->window() || item->width() <= 0 || item->height() <= 0) return false;
  const QRectF box = item->mapRectToScene(item->boundingRect());
  // Up the tree: at each level, the siblings painted after the branch that holds the item.
  for (const QQuickItem* branch = item; branch->parentItem(); branch = branch->parentItem()) {
    const auto order = paintOrder(branch->parentItem());
    auto it = std::find(order.begin(), order.end(), branch);
    if (it == order.end()) continue;
    while (++it != order.end()) {
      if (holdsOpaqueOver(*it, box)) return true;
    }
  }
  return false;
}

void SourceView::watchCover(bool watch) {
  watchCover_ = watch;
  checkCover();
}

void SourceView::checkCover() {
  // Also called between ticks, so the pending timer goes first; otherwise each call would add
  // another chain of checks.
  if (coverCheck_) coverCheck_->cancel();
  coverCheck_.reset();
  if (!watchCover_ || !window()) {
    setCovered(false);
    return;
  }
  setCovered(coveredInScene(this));
  coverCheck_ = Side::current().clock().singleShot(kCoverCheckMs, [this] { checkCover(); });
}

void SourceView::itemChange(ItemChange change, const ItemChangeData& value) {
  // Scene changes before completion are not passed on, so a renderer does its first start in
  // componentComplete.
  if (change == ItemSceneChange && isComponentComplete()) {
    if (!value.window) {
      outOfScene_ = true;
      sceneLeft();
    } else {
      // True only after an earlier sceneLeft, so a first entry gives false.
      const bool back = outOfScene_;
      outOfScene_ = false;
      sceneEntered(back);
    }
  }
  QQuickItem::itemChange(change, value);
  if (change == ItemSceneChange && watchCover_) checkCover();
}

}  // namespace korvanta

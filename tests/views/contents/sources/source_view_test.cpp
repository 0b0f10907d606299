/*
 * Checks coveredInScene, which decides whether one view is wholly hidden by another drawn later.
 * Each case starts from the same small tree, in which the answer is yes, and its arrange function
 * makes a change that should turn the answer or keep it.
 */
#include <gtest/gtest.h>

#include <QQuickItem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "display_support/display_window.h"
#include "views/contents/sources/source_view.h"

namespace korvanta::testing {
namespace {

// Whether a view is hidden by what is drawn after it, in small trees of items: `target` is a
// 100x100 view at (0, 0) inside `lower`; the case places a view `over` and sets up the tree.
TEST(SourceView, IsCoveredOnlyByAWholeOpaqueViewDrawnAfterIt) {
  struct Tree {
    QQuickItem* root;
    QQuickItem* lower;
    QQuickItem* upper;
    SourceView* target;
    SourceView* over;
  };
  struct Case {
    std::string name;
    std::function<void(Tree&)> arrange;
    bool covered;
  };
  const std::vector<Case> cases = {
      {"an opaque view over all of it", [](Tree&) {}, true},
      {"one that holds only part of it", [](Tree& t) { t.over->setWidth(60); }, false},
      {"one that lets it show through", [](Tree& t) { t.over->setOpaque(false); }, false},
      {"one drawn before it", [](Tree& t) { t.upper->setZ(-1); }, false},
      {"one fading (an item above it half transparent)", [](Tree& t) { t.upper->setOpacity(0.5); }, false},
      {"one that is hidden", [](Tree& t) { t.over->setVisible(false); }, false},
      {"a sibling of the same z later in order", [](Tree& t) { t.over->setParentItem(t.lower); }, true},
      {"a sibling of the same z earlier in order",
       [](Tree& t) {
         // stackAfter works among siblings, so over has to join target under lower first.
         t.over->setParentItem(t.lower);
         t.target->stackAfter(t.over);
       },
       false},
      {"a view nested in it, drawn over it", [](Tree& t) { t.over->setParentItem(t.target); }, false},
  };
  for (const auto& test : cases) {
    DisplayWindow display;
    QQuickItem* root = display.window().contentItem();
    auto lower = std::make_unique<QQuickItem>(root);
    auto upper = std::make_unique<QQuickItem>(root);
    upper->setZ(1);
    for (QQuickItem* item : {lower.get(), upper.get()}) item->setSize(QSizeF(400, 400));
    auto target = std::make_unique<SourceView>(lower.get());
    target->setSize(QSizeF(100, 100));
    auto over = std::make_unique<SourceView>(upper.get());
    // With its position this spans -10 to 110 on both axes and covers 0 to 100 with a margin; a
    // width of 60 ends it at 50 and leaves half the target bare.
    over->setSize(QSizeF(120, 120));
    over->setPosition(QPointF(-10, -10));
    over->setOpaque(true);
    Tree tree{root, lower.get(), upper.get(), target.get(), over.get()};
    test.arrange(tree);
    EXPECT_EQ(SourceView::coveredInScene(target.get()), test.covered) << test.name;
    // Both views go before lower and upper, which are their QObject parents from construction and
    // would otherwise delete them too, leaving these pointers to delete them twice.
    over.reset();
    target.reset();
  }
}

}  // namespace
}  // namespace korvanta::testing

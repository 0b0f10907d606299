/*
 * Checks how a section's two view slots take turns: which slot loads, when a fade starts and ends,
 * and when the old view is let go. The fixture plays the part of the view layer, answering each
 * load request with a plain view and each unload request by deleting it. The rotation state drives
 * the switcher on the virtual clock, so fades can be stopped at an exact moment. A test calls
 * start() once, then moves the clock or a view's readiness and reads slots, opacity and stacking.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/virtual_side.h"
#include "views/contents/content_section_state.h"
#include "views/contents/section_switcher.h"
#include "views/contents/sources/source_view.h"

namespace korvanta::testing {
namespace {

using Renderer = ContentSectionState::Renderer;

// The text also names the file of a video, so "clip" gives "clip.mp4".
Json source(const std::string& type, int64_t duration, const std::string& text = "") {
  Json map = {{"type", type}, {"params", {{"duration", duration}, {"text", text}}}};
  if (type == "video") map["save_name"] = text + ".mp4";
  return map;
}

// A rotation and its switcher, with the slots' views made as the switcher asks (plain views that
// the test makes ready or not), in virtual time.
class Switcher : public ::testing::Test {
 protected:
  // One recorded load request. A view made ahead of its switch has playing set to false.
  struct Load {
    int slot;
    Renderer renderer;
    bool playing;
  };

  // Declaration order matters: the side must exist before the state, and the state before the
  // reference to the switcher it hands out.
  VirtualSide side;
  ContentSectionState state;
  SectionSwitcher& switcher = *state.switcher();
  std::vector<Load> loads;
  std::vector<int> unloads;
  // The fixture owns the views, and the switcher is handed a plain pointer. Index 0 is slot A and
  // index 1 is slot B.
  std::unique_ptr<SourceView> views[2];
  // Views of this renderer are made not ready (a picture being decoded).
  Renderer slowRenderer = Renderer::Blank;

  // Both handlers are connected before the state starts, as the first load is requested before
  // this method returns. The view is reported back inside the request itself. Its readiness is set
  // before that, so the switcher meets a slow view as not ready from the start.
  void start(Json sources, int64_t fadeMs) {
    QObject::connect(&switcher, &SectionSwitcher::loadRequested, [this](int slot, int renderer, const SourceValue&, bool, bool playing) {
      loads.push_back({slot, static_cast<Renderer>(renderer), playing});
      views[slot] = std::make_unique<SourceView>();
      if (static_cast<Renderer>(renderer) == slowRenderer) views[slot]->setReady(false);
      switcher.viewLoaded(slot, views[slot].get());
    });
    QObject::connect(&switcher, &SectionSwitcher::unloadRequested, [this](int slot) {
      unloads.push_back(slot);
      views[slot].reset();
    });
    state.setSection(SectionValue::read({{"x", 0}, {"y", 0}, {"w", 100}, {"h", 100}, {"sources", std::move(sources)},
                                         {"setting", {{"transition_timer", fadeMs}}}}));
    state.componentComplete();
    switcher.begin();
  }

  // Maps a slot number to the switcher's separate A and B properties, so that a test can follow
  // slots by index.
  double opacity(int slot) const { return slot == 0 ? switcher.opacityA() : switcher.opacityB(); }
  int z(int slot) const { return slot == 0 ? switcher.zA() : switcher.zB(); }
};

TEST_F(Switcher, CrossFadesFromOneSlotToTheOtherOnTheClock) {
  start(Json::array({source("text", 5000, "a"), source("text", 5000, "b")}), 2000);
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(switcher.shownSlot(), 0);
  EXPECT_DOUBLE_EQ(opacity(0), 1.0) << "the first view shows at once";

  side.advance(5000);
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[1].slot, 1);
  EXPECT_EQ(switcher.shownSlot(), 1);
  EXPECT_EQ(switcher.fadingSlot(), 0);
  EXPECT_GT(z(1), z(0)) << "the incoming view is drawn over the outgoing one";
  EXPECT_DOUBLE_EQ(opacity(1), 0.0);
  // Halfway through a 2000 ms fade both views stand near 0.5. The old view is kept until the fade
  // is over, so nothing is unloaded yet.
  side.advance(1000);
  EXPECT_NEAR(opacity(1), 0.5, 0.02);
  EXPECT_NEAR(opacity(0), 0.5, 0.02);
  EXPECT_TRUE(unloads.empty());
  side.advance(1000);
  EXPECT_DOUBLE_EQ(opacity(1), 1.0);
  EXPECT_EQ(switcher.fadingSlot(), -1);
  EXPECT_EQ(unloads, std::vector<int>{0}) << "the faded view goes";

  // This stops at 12000 ms. The third source was due at 10000, and it goes to slot 0, which the
  // first fade had freed.
  side.advance(5000);
  ASSERT_EQ(loads.size(), 3u);
  EXPECT_EQ(loads[2].slot, 0) << "the slots take turns";
}

TEST_F(Switcher, AZeroTransitionCutsAndReleasesTheOldViewAtOnce) {
  start(Json::array({source("text", 5000, "a"), source("text", 5000, "b")}), 0);
  side.advance(5000);
  EXPECT_DOUBLE_EQ(opacity(1), 1.0);
  EXPECT_EQ(switcher.fadingSlot(), -1);
  EXPECT_EQ(unloads, std::vector<int>{0});
}

TEST_F(Switcher, TheFadeWaitsUntilTheIncomingViewIsReady) {
  slowRenderer = Renderer::Image;
  start(Json::array({source("text", 5000, "a"), source("image", 5000)}), 1000);
  // The switch is due at 5000, and at 8000 the image is still not ready. It is incoming but not
  // shown, and the old view keeps full opacity.
  side.advance(5000);
  side.advance(3000);
  EXPECT_EQ(switcher.incomingSlot(), 1);
  EXPECT_EQ(switcher.shownSlot(), 0);
  EXPECT_DOUBLE_EQ(opacity(0), 1.0);
  EXPECT_DOUBLE_EQ(opacity(1), 0.0) << "never a fade into an empty box";
  // Readiness alone starts the fade, without the clock moving. The 1000 ms count from here and not
  // from the switch, so 500 ms later the opacity is about half.
  views[1]->setReady(true);
  EXPECT_EQ(switcher.shownSlot(), 1);
  side.advance(500);
  EXPECT_NEAR(opacity(1), 0.5, 0.02);
}

TEST_F(Switcher, TheNextVideoIsMadeAheadBelowAndShownWithoutANewView) {
  start(Json::array({source("text", 5000, "a"), source("video", 5000, "clip")}), 500);
  // Stops at 2000 ms, the moment of the announcement. The paused view already sits in the free
  // slot, fully transparent and not above the shown one.
  side.advance(5000 - ContentSectionState::kPrepareMs);
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[1].renderer, Renderer::Video);
  EXPECT_FALSE(loads[1].playing) << "made ahead paused";
  EXPECT_EQ(switcher.preparedSlot(), 1);
  EXPECT_DOUBLE_EQ(opacity(1), 0.0);
  EXPECT_LE(z(1), z(0));

  side.advance(ContentSectionState::kPrepareMs);
  EXPECT_EQ(loads.size(), 2u) << "the view made ahead is the one shown";
  EXPECT_EQ(switcher.shownSlot(), 1);
  EXPECT_EQ(switcher.preparedSlot(), -1);
  EXPECT_GT(z(1), z(0));
  side.advance(500);
  EXPECT_DOUBLE_EQ(opacity(1), 1.0);
}

// The next video is announced while a fade holds both slots: it is made once the fade ends.
TEST_F(Switcher, AVideoAnnouncedDuringAFadeIsMadeWhenTheFadeEnds) {
  // The fade holds both slots from 2000 to 4000 ms, and the video is announced at 3000. At 3500 it
  // still waits, and at 4000 the fade ends and slot 0 takes it.
  start(Json::array({source("text", 2000, "a"), source("text", 4000, "b"), source("video", 5000, "clip")}), 2000);
  side.advance(2000);  // the fade from a to b begins; the video is due 4000 - 3000 ms after
  side.advance(1500);
  EXPECT_EQ(loads.size(), 2u) << "no slot is free during the fade";
  side.advance(500);
  ASSERT_EQ(loads.size(), 3u);
  EXPECT_EQ(loads[2].renderer, Renderer::Video);
  EXPECT_EQ(loads[2].slot, 0) << "the slot the fade freed";
}

TEST_F(Switcher, TheSameSourceAfterARebuildIsReplacedInPlace) {
  // An empty "id" keeps a source's key across rebuilds.
  Json first = source("text", 5000, "a");
  first["id"] = "";
  start(Json::array({first, source("text", 5000, "b")}), 2000);
  // The rebuild derives the key again and gets the same "" for the same kind of source. The
  // existing view is therefore reused: no second load, no unload and no new fade.
  state.setGeneration(1);
  EXPECT_EQ(loads.size(), 1u);
  EXPECT_TRUE(unloads.empty());
  EXPECT_DOUBLE_EQ(opacity(0), 1.0);
}

}  // namespace
}  // namespace korvanta::testing

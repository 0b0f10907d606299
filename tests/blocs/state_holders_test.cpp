/*
 * Drives the state holders through their own calls and checks what they report afterwards, plus
 * how often they signal a change. Most tests attach a counter to stateChanged first, so a repeated
 * equal state shows as a count that stays put. Tests that depend on time or on the static content
 * and device data hold a VirtualSide, whose clock moves only by advance() and which starts with no
 * content list and no device load. It has to exist before the holder under test and outlive it.
 */
#include <gtest/gtest.h>

#include <QObject>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "blocs/content_bloc.h"
#include "blocs/device_cubit.h"
#include "blocs/indicate_connection_cubit.h"
#include "blocs/indicate_content_cubit.h"
#include "blocs/indicate_download_cubit.h"
#include "blocs/indicate_notification_cubit.h"
#include "blocs/overlay_content_cubit.h"
#include "support/virtual_side.h"

namespace korvanta {
namespace {

using testing::VirtualSide;

// Counts a holder's emissions.
template <class Holder>
int* countEmissions(Holder& holder) {
  // The returned pointer is valid only while the holder lives. Emissions made before this call are
  // not counted, so tests that set up a state first attach the counter afterwards.
  auto count = std::make_shared<int>(0);
  QObject::connect(&holder, &Holder::stateChanged, [count] { ++*count; });
  // The connection keeps the counter alive as long as the holder.
  return count.get();
}

TEST(StateValues, EqualByClassAndFields) {
  using C = ContentsState;
  const Json a = Json::parse(R"([{"id":"a","sections":[{"x":1,"y":2}]}])");
  // Same content as the list above with its keys swapped and 1 written as 1.0, which must still
  // compare equal.
  const Json aReordered = Json::parse(R"([{"sections":[{"y":2,"x":1.0}],"id":"a"}])");
  const Json twoSections = Json::parse(R"([{"id":"a","sections":[{"x":1,"y":2},{"x":3}]}])");
  const Json twoSectionsSwapped = Json::parse(R"([{"id":"a","sections":[{"x":3},{"x":1,"y":2}]}])");
  struct Case {
    const char* name;
    bool equal;
    bool actual;
  };
  // Both sides are compared while the table is built; the loop only checks the results and names
  // the failing row.
  const std::vector<Case> cases = {
      {"same class, equal lists", true, C{C::Kind::Show, a} == C{C::Kind::Show, a}},
      {"maps key by key whatever the order, numbers by value", true, C{C::Kind::Show, a} == C{C::Kind::Show, aReordered}},
      {"lists element by element", false, C{C::Kind::Show, twoSections} == C{C::Kind::Show, twoSectionsSwapped}},
      {"other class, same field", false, C{C::Kind::Initial, Json::array()} == C{C::Kind::Show, Json::array()}},
      {"connection: class counts", false,
       IndicateConnectionState{} == IndicateConnectionState{IndicateConnectionState::Kind::Status, LinkKind::none, true}},
      {"connection: kind counts", false,
       IndicateConnectionState{IndicateConnectionState::Kind::Status, LinkKind::wifi, false} ==
           IndicateConnectionState{IndicateConnectionState::Kind::Status, LinkKind::none, false}},
      {"download: hide equals hide", true, IndicateDownloadState{} == IndicateDownloadState{}},
      {"download: update 0 is not hide", false,
       IndicateDownloadState{} == IndicateDownloadState{IndicateDownloadState::Kind::Update, 0}},
      {"device: always equal", true, DeviceState{} == DeviceState{DeviceState::Kind::Initial, Json{{"x", 1}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.equal) << c.name;
}

// A sequence of download figures: what the holder shows after each, and how many emissions it
// has made by then. The first emission is delivered even when it equals the initial state.
TEST(IndicateDownloadCubit, HidesOnNegativeFiguresAndEmitsOnlyChanges) {
  struct Step {
    int64_t update;
    IndicateDownloadState::Kind kind;
    int percent;
    int emissions;
  };
  // A negative figure reads back as Hide with percent -1 whatever it was, so -5 after -1 is no
  // change and the count stays 1. Zero is a real figure: it switches to Update and raises the
  // count to 2.
  const std::vector<Step> steps = {
      {-1, IndicateDownloadState::Kind::Hide, -1, 1},  // equal to the initial state, but the first
      {-5, IndicateDownloadState::Kind::Hide, -1, 1},
      {0, IndicateDownloadState::Kind::Update, 0, 2},
      {0, IndicateDownloadState::Kind::Update, 0, 2},
      {45, IndicateDownloadState::Kind::Update, 45, 3},
      {-5, IndicateDownloadState::Kind::Hide, -1, 4},
  };
  IndicateDownloadCubit cubit;
  const int* emissions = countEmissions(cubit);
  EXPECT_EQ(cubit.percent(), -1);
  for (const auto& step : steps) {
    cubit.update(step.update);
    EXPECT_EQ(cubit.state().kind, step.kind) << "after " << step.update;
    EXPECT_EQ(cubit.percent(), step.percent) << "after " << step.update;
    EXPECT_EQ(*emissions, step.emissions) << "after " << step.update;
  }
}

TEST(ContentBloc, EqualListsRebuildTheLayerOnce) {
  ContentBloc bloc;
  const int* emissions = countEmissions(bloc);
  EXPECT_EQ(bloc.state().kind, ContentState::Kind::Initial);
  const Json contents = Json::parse(R"([{"id":"a","width":1920},{"id":"b"}])");
  bloc.add({contents});
  // The same list with the keys of its first map swapped. It equals the state already shown, so
  // the count stays 1.
  bloc.add({Json::parse(R"([{"width":1920,"id":"a"},{"id":"b"}])")});
  EXPECT_EQ(*emissions, 1);
  EXPECT_EQ(bloc.state().kind, ContentState::Kind::Show);
  EXPECT_EQ(bloc.getActiveContents(), contents);
  EXPECT_EQ(bloc.count(), 2);
  // An empty list differs from the two contents shown before, so it is emitted like any other
  // change.
  bloc.add({Json::array()});
  EXPECT_EQ(*emissions, 2);
  EXPECT_EQ(bloc.count(), 0);
}

TEST(OverlayContentCubit, FirstEmissionIsDeliveredEvenWhenEqual) {
  OverlayContentCubit cubit;
  const int* emissions = countEmissions(cubit);
  cubit.show(Json::array());
  cubit.show(Json::array());
  // The first empty list is emitted and the second, equal to it, is not: one emission for two
  // calls.
  EXPECT_EQ(*emissions, 1);
  EXPECT_EQ(cubit.state().kind, OverlayContentState::Kind::Show);
  cubit.show(Json::parse(R"([{"id":"o"}])"));
  EXPECT_EQ(*emissions, 2);
  EXPECT_EQ(cubit.count(), 1);
}

TEST(IndicateConnectionCubit, ReadsKindAndConnection) {
  IndicateConnectionCubit cubit;
  // Before any status arrives the cubit reports itself connected, with no link kind.
  EXPECT_TRUE(cubit.connected());
  EXPECT_EQ(cubit.kind(), static_cast<int>(LinkKind::none));
  const int* emissions = countEmissions(cubit);
  cubit.show({{"type", 4}, {"connected", false}});
  EXPECT_EQ(cubit.state(), (IndicateConnectionState{IndicateConnectionState::Kind::Status, LinkKind::none, false}));
  EXPECT_FALSE(cubit.connected());
  cubit.show({{"type", 1}, {"connected", true}});
  EXPECT_EQ(cubit.kind(), static_cast<int>(LinkKind::wifi));
  EXPECT_TRUE(cubit.connected());
  EXPECT_EQ(*emissions, 2);
}

// The object must be checked in full before the state is touched: a throw leaves the old state and
// emits nothing. Values are not converted either, so 1.5 is not cut to 1, "1" is not read as a
// number and 0 is not taken for false.
TEST(IndicateConnectionCubit, ABadObjectFailsAndKeepsTheState) {
  const std::vector<std::pair<const char*, Json>> cases = {
      {"no type", {{"connected", false}}},
      {"type below the kinds", {{"type", -1}, {"connected", false}}},
      {"type beyond the kinds", {{"type", 7}, {"connected", false}}},
      {"type as text", {{"type", "1"}, {"connected", false}}},
      {"type as a real", {{"type", 1.5}, {"connected", false}}},
      {"no connected", {{"type", 1}}},
      {"connected as a number", {{"type", 1}, {"connected", 0}}},
      {"connected as text", {{"type", 1}, {"connected", "false"}}},
      {"not a map", Json::array({1, false})},
      {"null", Json()},
  };
  IndicateConnectionCubit cubit;
  // Wifi and not connected differ from the initial values, so a failed call that reset the state
  // would be noticed.
  cubit.show({{"type", 1}, {"connected", false}});
  const IndicateConnectionState before = cubit.state();
  const int* emissions = countEmissions(cubit);
  for (const auto& [name, object] : cases) {
    EXPECT_THROW(cubit.show(object), std::invalid_argument) << name;
    EXPECT_EQ(cubit.state(), before) << name;
  }
  EXPECT_EQ(*emissions, 0);
}

// Both timed signs share one implementation; each is run through the same timeline.
template <class Cubit>
class TimedSign : public ::testing::Test {
 protected:
  VirtualSide side;
};
using TimedSignHolders = ::testing::Types<IndicateNotificationCubit, IndicateContentCubit>;
// Every TYPED_TEST below runs once per listed holder, with TypeParam standing for it.
TYPED_TEST_SUITE(TimedSign, TimedSignHolders);

TYPED_TEST(TimedSign, ABurstKeepsTheSignFiveSecondsFromItsFirstCall) {
  TypeParam cubit;
  const int* emissions = countEmissions(cubit);
  EXPECT_FALSE(cubit.visible());
  cubit.show();
  // The fixture is a template, so its members are found only through this->.
  this->side.advance(1000);
  cubit.show();
  this->side.advance(2000);
  cubit.show();  // at 3000: its own delay ends at 8000
  EXPECT_TRUE(cubit.visible());
  EXPECT_EQ(*emissions, 1);
  // Now at 4999, one millisecond before the first call's delay ends; the calls at 1000 and 3000
  // have not moved that end.
  this->side.advance(1999);
  EXPECT_TRUE(cubit.visible());
  this->side.advance(1);  // 5000 after the first call
  EXPECT_FALSE(cubit.visible());
  EXPECT_EQ(cubit.state().kind, TimedSignState::Kind::Hide);
  EXPECT_EQ(*emissions, 2);
  // The later delays end on a hidden sign: nothing to emit.
  this->side.advance(1500);  // 6500
  // The delay of the call at 1000 ended at 6000 without an emission.
  EXPECT_EQ(*emissions, 2);
  // Shown again; the delay of the call at 3000 is still running and ends it at 8000.
  cubit.show();
  EXPECT_TRUE(cubit.visible());
  this->side.advance(1500);
  EXPECT_FALSE(cubit.visible());
  EXPECT_EQ(*emissions, 4);
  // Reaches 13000, past 11500 where the delay of the call at 6500 ends. The sign is already
  // hidden, so the count stays 4.
  this->side.advance(5000);
  EXPECT_EQ(*emissions, 4);
}

// Two calls leave two delays running when the block ends. Destroying the holder must cancel both;
// advancing past their ends would otherwise run them on a dead object.
TYPED_TEST(TimedSign, ADelayNeverEndsInADestroyedHolder) {
  {
    TypeParam cubit;
    cubit.show();
    cubit.show();
  }
  EXPECT_EQ(this->side.clock().activeTimers(), 0u);
  this->side.advance(10000);
}

class KnownContents : public ::testing::Test {
 protected:
  // A new side for each test, so no list set by one test is seen by the next.
  VirtualSide side;
};

TEST_F(KnownContents, NothingBeforeTheFirstList) { EXPECT_FALSE(ContentBloc::getContentById("a").has_value()); }

// The text entry at index 0 is passed over and the first "a", with n 1, wins over the later one
// with n 3. Changing the result, even deep inside its sections, must not reach the stored list.
TEST_F(KnownContents, FindsTheFirstMatchAsACopy) {
  ContentBloc::setContents(Json::parse(R"([
    "not a map",
    {"id": "a", "n": 1, "sections": [{"id": "s"}]},
    {"name": "without id", "n": 2},
    {"id": "a", "n": 3}
  ])"));
  auto found = ContentBloc::getContentById("a");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ((*found)["n"], 1);
  (*found)["sections"][0]["id"] = "changed";
  (*found)["n"] = 10;
  EXPECT_EQ(ContentBloc::contents()[1]["sections"][0]["id"], "s");
  EXPECT_EQ(ContentBloc::getContentById("a")->at("n"), 1);
  // A content without "id" counts as "".
  EXPECT_EQ(ContentBloc::getContentById("")->at("n"), 2);
  EXPECT_FALSE(ContentBloc::getContentById("b").has_value());
}

TEST_F(KnownContents, EachSideKeepsItsOwn) {
  ContentBloc::setContents(Json::parse(R"([{"id": "a"}])"));
  {
    // While this second side exists, lookups use its own empty list; once it is gone the outer
    // side's list answers again.
    VirtualSide other;
    EXPECT_FALSE(ContentBloc::getContentById("a").has_value());
  }
  EXPECT_TRUE(ContentBloc::getContentById("a").has_value());
}

class UiDevice : public ::testing::Test {
 protected:
  VirtualSide side;
};

TEST_F(UiDevice, ZoomIsOneBeforeAnyLoad) {
  EXPECT_EQ(DeviceCubit::getInfo(), 1.0);
  EXPECT_EQ(DeviceCubit::getWebData(), Json::object());
}

TEST_F(UiDevice, WebDataLeavesOutWhatPagesMustNotSee) {
  // web_zoom stands in both maps and the settings win, giving 1.5 instead of 2.
  DeviceCubit::setDeviceLoad(Json::parse(R"({
    "app-spec": {"app_version": "1.2.0", "platform_desc": "Debian 12", "web_zoom": 2},
    "settings": {"device_id": "D1", "web_zoom": 1.5, "notification": {"password": "x"},
                 "remote_logging": {"key": "k"}}
  })"));
  const Json web = DeviceCubit::getWebData();
  // The whole object is compared, so an extra key such as platform_desc or notification fails the
  // test too.
  EXPECT_TRUE(jsonDeepEquals(web, Json::parse(R"({"app_version": "1.2.0", "web_zoom": 1.5, "device_id": "D1"})")))
      << web.dump();
  EXPECT_EQ(DeviceCubit::getInfo(), 1.5);

  // A later load replaces both maps.
  DeviceCubit::setDeviceLoad(Json::parse(R"({"app-spec": {"web_zoom": 0.8}, "settings": {}})"));
  // With no web_zoom in the settings the app-spec's 0.8 counts; the 1.5 of the earlier load must
  // not linger.
  EXPECT_EQ(DeviceCubit::getInfo(), 0.8);
}

}  // namespace
}  // namespace korvanta

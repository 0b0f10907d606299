/*
 * Feeds hand-built events to the root state, MyAppState, and checks what follows in its display
 * state, in the fake platform and in the sends recorded by VirtualSide. Delays run on a virtual
 * clock that moves only by side.advance, so they are checked to the millisecond. What the root
 * sends is only recorded; a test that needs the effect hands it back with echo. The screen tests
 * load the QML Root over the same state and read pixels, which takes real time beside the virtual
 * clock.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <QUrl>
#include <algorithm>

#include "app.h"
#include "blocs/content_bloc.h"
#include "blocs/overlay_content_cubit.h"
#include "display_support/display_window.h"
#include "support/fake_platform.h"
#include "support/virtual_side.h"
#include "views/components/web_error_dialog_state.h"

namespace korvanta::testing {
namespace {

// A content filling the window with one colour, on a layer.
Json filled(const std::string& id, int64_t layer, const std::string& argb, Json setting = Json::object()) {
  // The text is empty, so the background colour is all there is to see.
  Json source = {{"type", "text"}, {"params", {{"text", ""}, {"backgroundcolor", argb}}}};
  return {{"id", id}, {"layer", layer}, {"width", 1280}, {"height", 720}, {"setting", std::move(setting)},
          {"sections", Json::array({{{"x", 0}, {"y", 0}, {"w", 1280}, {"h", 720}, {"sources", Json::array({source})}}})}};
}

// A content covering only the top-left quarter.
Json corner(const std::string& id, int64_t layer, const std::string& argb, Json setting = Json::object()) {
  Json content = filled(id, layer, argb, std::move(setting));
  // Only the section shrinks. The content stays 1280 x 720, so the point (100, 100) lies in the
  // section and (1000, 600) shows what is beneath.
  content["sections"][0]["w"] = 640;
  content["sections"][0]["h"] = 360;
  return content;
}

EventPtr event(EventType type, Json object = nullptr, Json response = nullptr) {
  return std::make_shared<Event>(type, std::move(object), std::move(response));
}

// Every content given is both active and stored; the tests here need no stored but inactive one.
Json ready(Json actives) { return {{"actives", actives}, {"contents", actives}}; }

std::vector<std::string> idsOf(const Json& contents) {
  std::vector<std::string> ids;
  // A content without an id gives an empty string, so the list keeps its length and order.
  for (const auto& content : contents) ids.push_back(content.value("id", ""));
  return ids;
}

class RootTest : public ::testing::Test {
 protected:
  // Declared before the root so that it is built first and destroyed last: the root's DEVICE_START
  // delay already counts on this clock from construction.
  VirtualSide side;
  FakePlatform platform;
  MyAppState state{nullptr, &platform};

  const Json& overlays() { return state.display()->overlayContent()->state().contents; }
  const Json& mains() { return state.display()->contentBloc()->state().contents; }
  void handle(EventType type, Json object = nullptr, Json response = nullptr) {
    state.handleEvent(event(type, std::move(object), std::move(response)));
  }
  // What the worker does with the UI's own sends: they come back.
  void echo(EventType type) {
    for (const auto& sent : side.sender().ofType(type)) state.handleEvent(sent.event);
    // Drops the sends of every type, not just the one echoed, so a later check for emptiness sees
    // only what came after.
    side.sender().clear();
  }
};

TEST_F(RootTest, DeviceStartGoesTwoHundredMillisecondsAfterTheRoot) {
  side.advance(199);
  EXPECT_TRUE(side.sender().ofType(EventType::DEVICE_START).empty());
  side.advance(1);
  EXPECT_EQ(side.sender().ofType(EventType::DEVICE_START).size(), 1u);
}

TEST_F(RootTest, ContentsSplitIntoLayersByLayerAndOverlayInfo) {
  // The layers probe the border: 9999 is still a main content and 10000 already an overlay. A
  // content without a layer counts as main, and the info content is in neither list yet.
  handle(EventType::CONTENT_READY,
         ready(Json::array({filled("main-a", 0, "#FF0000"), filled("overlay", 10000, "#00FF00"),
                            filled("info", 12000, "#0000FF", {{"overlay_info", true}}), filled("main-b", 9999, "#FFFFFF"),
                            {{"id", "no-layer"}}})));
  EXPECT_EQ(idsOf(mains()), (std::vector<std::string>{"main-a", "main-b", "no-layer"}));
  EXPECT_EQ(idsOf(overlays()), (std::vector<std::string>{"overlay"}));
  EXPECT_TRUE(state.display()->indicateContent()->visible());
  // The info overlay joins only while shown, sorted by layer, highest first.
  handle(EventType::SHOW_INFO);
  EXPECT_EQ(idsOf(overlays()), (std::vector<std::string>{"info", "overlay"}));
  EXPECT_TRUE(state.infoVisible());
}

TEST_F(RootTest, TheInfoOverlayHidesAfterItsDuration) {
  struct Case {
    Json setting;
    int64_t hideAtMs;  // -1: never by itself
  };
  // The first case names no duration and so expects the default of 30000 ms; the loop adds its
  // overlay_info.
  const std::vector<Case> cases = {{Json::object(), 30000},
                                   {{{"overlay_info", true}, {"overlay_duration", 0}}, 0},
                                   {{{"overlay_info", true}, {"overlay_duration", 4000}}, 4000},
                                   {{{"overlay_info", true}, {"overlay_duration", -1}}, -1}};
  for (const auto& test : cases) {
    // Each case has its own clock and root, so no running delay or recorded send carries over to
    // the next.
    VirtualSide caseSide;
    MyAppState root{nullptr, &platform};
    Json info = filled("info", 10000, "#0000FF", test.setting);
    if (!test.setting.contains("overlay_info")) info["setting"]["overlay_info"] = true;
    root.handleEvent(event(EventType::CONTENT_READY, ready(Json::array({info}))));
    caseSide.sender().clear();
    const int64_t start = caseSide.clock().elapsedMs();
    root.handleEvent(event(EventType::SHOW_INFO));
    // Twice the longest expected delay, so the -1 case also proves that it does not fall back to
    // the default.
    caseSide.advance(60000);
    const auto hides = caseSide.sender().ofType(EventType::HIDE_INFO);
    if (test.hideAtMs < 0) {
      EXPECT_TRUE(hides.empty()) << test.setting.dump();
    } else {
      ASSERT_EQ(hides.size(), 1u) << test.setting.dump();
      EXPECT_EQ(hides[0].atMs - start, test.hideAtMs) << test.setting.dump();
    }
  }
}

TEST_F(RootTest, ASecondShowInfoRestartsTheDelayAndHideInfoShowsTheOverlaysAlone) {
  handle(EventType::CONTENT_READY, ready(Json::array({filled("overlay", 10000, "#00FF00"),
                                                      filled("info", 10001, "#0000FF", {{"overlay_info", true}})})));
  handle(EventType::SHOW_INFO);
  // Shown at 0 and again at 20000: at 40000 the first delay of 30000 would have run out, but the
  // restarted one ends at 50000.
  side.advance(20000);
  handle(EventType::SHOW_INFO);
  side.advance(20000);
  EXPECT_TRUE(side.sender().ofType(EventType::HIDE_INFO).empty());
  side.advance(10000);
  ASSERT_EQ(side.sender().ofType(EventType::HIDE_INFO).size(), 1u);
  echo(EventType::HIDE_INFO);
  EXPECT_FALSE(state.infoVisible());
  EXPECT_EQ(idsOf(overlays()), (std::vector<std::string>{"overlay"}));
}

TEST_F(RootTest, TheBackRequestIsRefusedAndShowsTheInfoOverlayThenGranted) {
  // The refusal itself schedules SHOW_INFO 500 ms later; the steps of 499 and 1 pin that from both
  // sides.
  EXPECT_FALSE(state.backRequested());
  side.advance(499);
  EXPECT_TRUE(side.sender().ofType(EventType::SHOW_INFO).empty());
  side.advance(1);
  ASSERT_EQ(side.sender().ofType(EventType::SHOW_INFO).size(), 1u);
  echo(EventType::SHOW_INFO);
  EXPECT_TRUE(state.infoVisible());
  // The info overlay is visible now, so the same call is granted and schedules no further
  // SHOW_INFO.
  EXPECT_TRUE(state.backRequested());
  side.advance(1000);
  EXPECT_TRUE(side.sender().ofType(EventType::SHOW_INFO).empty());
}

TEST_F(RootTest, ActiveContentsAndPlayerStatusAnswerWithTheActiveMainContents) {
  const Json main = filled("main", 0, "#FF0000", {{"push_status", 7}});
  handle(EventType::CONTENT_READY, ready(Json::array({main, filled("overlay", 10000, "#00FF00")})));
  side.sender().clear();
  handle(EventType::ACTIVE_CONTENTS, nullptr, Json{{"topic", "t"}, {"request", "r"}});
  handle(EventType::ACTIVE_CONTENTS);  // no response map: nothing
  const auto responses = side.sender().ofType(EventType::NOTIFICATION_RESPONSE);
  ASSERT_EQ(responses.size(), 1u);
  // The answer keeps the request's keys and adds the main content whole, settings included; the
  // overlay on layer 10000 is left out.
  EXPECT_EQ(responses[0].event->object, (Json{{"topic", "t"}, {"request", "r"}, {"data", Json::array({main})}}));

  handle(EventType::PLAYER_STATUS);
  side.advance(5000);
  EXPECT_FALSE(side.sender().ofType(EventType::NOTIFICATION_STATUS).empty());
}

TEST_F(RootTest, AnObjectOfTheWrongKindEndsThatEventOnly) {
  // An exception leaving handleEvent would fail the test here, so all three must be dealt with
  // inside it.
  handle(EventType::TOAST, Json{{"not", "a string"}});
  handle(EventType::DOWNLOAD_PROGRESS, "fifty");
  handle(EventType::NETWORK_CONNECTION, Json{{"type", 99}, {"connected", false}});
  EXPECT_FALSE(side.sender().logs().empty());
  handle(EventType::TOAST, "next");
  EXPECT_TRUE(state.toastVisible());
  EXPECT_EQ(state.toastText(), "next");
  side.advance(MyAppState::kToastMs);
  EXPECT_FALSE(state.toastVisible());
}

TEST_F(RootTest, IndicatorsFollowTheirEvents) {
  handle(EventType::DOWNLOAD_PROGRESS, 45);
  EXPECT_EQ(state.display()->indicateDownload()->percent(), 45);
  // The negative value is kept as it is, not raised to 0.
  handle(EventType::DOWNLOAD_PROGRESS, -1);
  EXPECT_EQ(state.display()->indicateDownload()->percent(), -1);
  handle(EventType::NETWORK_CONNECTION, Json{{"type", 4}, {"connected", false}});
  EXPECT_FALSE(state.display()->indicateConnection()->connected());
  handle(EventType::PROCESS_NOTIFICATION);
  EXPECT_TRUE(state.display()->indicateNotification()->visible());
}

TEST_F(RootTest, StopPlayerClosesTheWindow) {
  handle(EventType::STOP_PLAYER);
  EXPECT_EQ(std::count(platform.windows.calls.begin(), platform.windows.calls.end(), "close"), 1);
}

TEST_F(RootTest, TheWindowGoesFullScreenWithTheRoot) {
  // No event is sent first: building the root in the fixture is enough.
  EXPECT_TRUE(platform.wake.enabled);
  EXPECT_TRUE(platform.windows.fullScreen);
}

// The root as the screen shows it.
class RootScreen : public RootTest {
 protected:
  // A member of the derived class, so it is destroyed before the root state that its QML reads
  // through appState.
  DisplayWindow display;
  void SetUp() override {
    state.display()->setWindowSize(QSizeF(1280, 720));
    ASSERT_TRUE(display.load("import QtQuick\nimport Korvanta.Display\nRoot {}",
                             {{"appState", QVariant::fromValue(&state)}}));
  }
  // Drawing takes real time, which side.advance does not move, so the pixel is polled for up to
  // three seconds.
  bool shows(int x, int y, const QColor& colour) {
    return DisplayWindow::waitUntil([&] { return nearColor(display.pixel(x, y), colour); }, 3000);
  }
};

TEST_F(RootScreen, TheFirstMainContentCoversTheSecond) {
  // Both are on layer 0, so the order in the list decides. Were it reversed, blue would fill the
  // window and hide the red quarter.
  handle(EventType::CONTENT_READY, ready(Json::array({corner("first", 0, "#FF0000"), filled("second", 0, "#0000FF")})));
  EXPECT_TRUE(shows(100, 100, Qt::red));
  EXPECT_TRUE(shows(1000, 600, Qt::blue));
}

TEST_F(RootScreen, OverlaysShowAboveTheWaitingScreen) {
  handle(EventType::CONTENT_READY, ready(Json::array({corner("overlay", 10000, "#00FF00")})));
  EXPECT_TRUE(shows(100, 100, Qt::green));
  // The waiting screen's gradient around it.
  EXPECT_TRUE(nearColor(display.pixel(1277, 717), QColor("#0d6166"), 12));
}

TEST_F(RootScreen, TheErrorDialogTakesTheKeysUntilItClosesItselfAndThenTheRootHasThemAgain) {
  WebErrorDialogState* dialog = state.display()->webErrorDialog();
  dialog->pageFailed("Page", QUrl("http://127.0.0.1:1/"), -102, "connection refused", true);
  // The expected colour is about half of #0d6166, (13, 97, 102). Waiting for it makes sure the
  // dialog is up before the key is sent.
  ASSERT_TRUE(shows(1277, 717, QColor(6, 48, 51))) << "the waiting screen's corner (#0d6166), dimmed: "
                                                    << display.pixel(1277, 717).name().toStdString();
  QTest::keyClick(&display.window(), Qt::Key_Escape);
  // An Escape that reached the root would send SHOW_INFO after 500 ms, so 1000 is enough to catch
  // it.
  side.advance(1000);
  EXPECT_TRUE(side.sender().ofType(EventType::SHOW_INFO).empty()) << "the key went past the dialog";

  side.advance(WebErrorDialogState::kOpenMs);
  ASSERT_FALSE(dialog->opened());
  // The dialog closes on the virtual clock, but the keyboard focus returns through the real event
  // loop, which needs a moment.
  DisplayWindow::spin(100);
  QTest::keyClick(&display.window(), Qt::Key_Escape);
  side.advance(1000);
  EXPECT_EQ(side.sender().ofType(EventType::SHOW_INFO).size(), 1u) << "the root lost the keyboard";
}

TEST(WaitingScreen, FillsTheBoxWithItsGradient) {
  DisplayWindow display;
  ASSERT_TRUE(display.load("import QtQuick\nimport Korvanta.Display\nWaitingScreen {}"));
  // Until the first frame is drawn the pixel may be black; the gradient's first colour is far
  // enough from black to end the wait.
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return !nearColor(display.pixel(2, 2), Qt::black, 2); }));
  // The top-left corner is the gradient's first colour, the bottom-right its last.
  EXPECT_TRUE(nearColor(display.pixel(2, 2), QColor("#0b1d3a"), 12)) << display.pixel(2, 2).name().toStdString();
  EXPECT_TRUE(nearColor(display.pixel(1277, 717), QColor("#0d6166"), 12)) << display.pixel(1277, 717).name().toStdString();
}

}  // namespace
}  // namespace korvanta::testing

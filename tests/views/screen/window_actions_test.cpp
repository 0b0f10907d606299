// The window control of the UI root against a fake window manager, in virtual time: full screen
// shortly after start, out of it on a loss of activation, back on maximise.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/fake_platform.h"
#include "support/virtual_side.h"
#include "views/screen/window_actions.h"
#include "views/screen/window_control.h"

namespace korvanta::testing {
namespace {

using Calls = std::vector<std::string>;

enum class Notification { Blur, Maximize };

TEST(WindowActions, FollowsTheTableOfNotifications) {
  struct Case {
    const char* name;
    bool leftFullScreen;  // before the notification
    bool fullScreen;      // what the window manager answers
    Notification notification;
    Calls calls;  // what the notification asked of the window manager
    bool leftAfter;
  };
  const std::vector<Case> cases = {
      {"blur in full screen", false, true, Notification::Blur, {"leave"}, true},
      {"blur not in full screen", false, false, Notification::Blur, {}, false},
      {"blur in full screen after leaving", true, true, Notification::Blur, {"leave"}, true},
      {"blur not in full screen after leaving", true, false, Notification::Blur, {}, true},
      {"maximise", false, false, Notification::Maximize, {"enter"}, false},
      {"maximise after leaving", true, false, Notification::Maximize, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualSide side;
    FakeWindowManager windows;
    WindowActions actions(windows);
    if (c.leftFullScreen) {
      windows.fullScreen = true;
      actions.onWindowBlur();
      ASSERT_TRUE(actions.leftFullScreen());
      windows.calls.clear();
    }
    windows.fullScreen = c.fullScreen;

    if (c.notification == Notification::Blur) {
      actions.onWindowBlur();
    } else {
      actions.onWindowMaximize();
      side.advance(WindowActions::kMaximizeDelayMs - 1);
      EXPECT_EQ(windows.calls, Calls{}) << "acted before 500 ms";
      EXPECT_EQ(actions.leftFullScreen(), c.leftFullScreen);
      side.advance(1);
    }
    EXPECT_EQ(windows.calls, c.calls);
    EXPECT_EQ(actions.leftFullScreen(), c.leftAfter);
  }
}

TEST(WindowActions, WritesTheBlurToStandardOutput) {
  VirtualSide side;
  FakeWindowManager windows;
  WindowActions actions(windows);
  ::testing::internal::CaptureStdout();
  actions.onWindowBlur();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Windows Event: onWindowBlur\n");
}

// Another application clicked while the player is full screen: the player gives way, the next
// maximise leaves it maximised, a further one returns to full screen.
TEST(WindowActions, TheFirstMaximiseAfterGivingWayKeepsTheWindowMaximised) {
  VirtualSide side;
  FakeWindowManager windows;
  FakeWakeLock wake;
  WindowControl control(&windows, wake);
  windows.fullScreen = true;

  windows.blur();
  EXPECT_EQ(windows.calls, Calls{"leave"});
  windows.maximize();
  side.advance(500);
  EXPECT_EQ(windows.calls, Calls{"leave"});
  EXPECT_FALSE(windows.fullScreen);
  windows.maximize();
  side.advance(500);
  EXPECT_EQ(windows.calls, (Calls{"leave", "enter"}));
  EXPECT_TRUE(windows.fullScreen);
}

TEST(WindowActions, AMaximiseReadsTheFlagWhenItsWaitEnds) {
  VirtualSide side;
  FakeWindowManager windows;
  WindowActions actions(windows);
  windows.fullScreen = true;

  // A loss of activation during the wait decides: the window stays out of full screen.
  actions.onWindowMaximize();
  side.advance(200);
  actions.onWindowBlur();
  side.advance(300);
  EXPECT_EQ(windows.calls, Calls{"leave"});
  EXPECT_FALSE(actions.leftFullScreen());

  // Two maximises in one wait: the first clears the flag, so the second enters full screen.
  windows.calls.clear();
  windows.fullScreen = true;
  actions.onWindowBlur();
  actions.onWindowMaximize();
  side.advance(100);
  actions.onWindowMaximize();
  side.advance(400);
  EXPECT_EQ(windows.calls, Calls{"leave"});
  side.advance(100);
  EXPECT_EQ(windows.calls, (Calls{"leave", "enter"}));
}

TEST(WindowControl, KeepsTheDisplayAwakeAndEntersFullScreenAtOnce) {
  VirtualSide side;
  FakeWindowManager windows;
  FakeWakeLock wake;
  WindowControl control(&windows, wake);
  EXPECT_EQ(windows.listeners.size(), 1u);

  control.enterFullScreen();
  EXPECT_EQ(wake.enables, 1);
  EXPECT_TRUE(wake.enabled);
  EXPECT_EQ(windows.calls, Calls{"enter"});
  side.advance(10000);
  EXPECT_EQ(windows.calls, Calls{"enter"});
  EXPECT_EQ(wake.disables, 0);
}

TEST(WindowControl, WithoutAWindowManagerOnlyKeepsTheDisplayAwake) {
  VirtualSide side;
  FakeWakeLock wake;
  WindowControl control(nullptr, wake);
  control.enterFullScreen();
  side.advance(2000);
  EXPECT_EQ(wake.enables, 1);
  EXPECT_EQ(control.actions(), nullptr);
}

// The root can go at any moment; nothing it started may reach the window afterwards.
TEST(WindowControl, NothingRunsAfterItIsGone) {
  VirtualSide side;
  FakeWindowManager windows;
  FakeWakeLock wake;
  auto control = std::make_unique<WindowControl>(&windows, wake);
  control->enterFullScreen();
  windows.maximize();
  control.reset();
  EXPECT_TRUE(windows.listeners.empty());
  windows.blur();
  windows.maximize();
  side.advance(5000);
  EXPECT_EQ(windows.calls, Calls{"enter"}) << "only the entry made at once";
}

}  // namespace
}  // namespace korvanta::testing

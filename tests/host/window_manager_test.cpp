// The host's window manager on a real window under Xvfb, where no window manager runs: full
// screen covers the screen all the same, and activation and state changes of the window reach
// the listeners.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <memory>

#include "display_support/display_window.h"
#include "display_support/render_hold.h"
#include "host/host_window.h"
#include "host/platform/host_platform.h"
#include "host/platform/host_window_manager.h"
#include "support/virtual_side.h"
#include "views/screen/window_control.h"

// Xlib's macros stay below every other include.
#include <X11/Xlib.h>

namespace korvanta::testing {
namespace {

using platform::HostWindowManager;

// Where the X server has the window, in root coordinates: what the screen really shows.
QRect serverGeometry(const QWindow& window) {
  // The null rectangle stands for every failure in here. It equals neither the small nor the
  // full-screen target, so a caller polling with waitUntil keeps waiting and then fails instead of
  // passing by accident.
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11) return {};
  Display* display = x11->display();
  // Flushes the requests queued on this connection and waits until the server has handled them, so
  // a move or resize just asked for counts in the answer.
  XSync(display, False);
  ::Window root = 0;
  ::Window child = 0;
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
  unsigned border = 0;
  unsigned depth = 0;
  const auto id = static_cast<::Window>(window.winId());
  if (!XGetGeometry(display, id, &root, &x, &y, &width, &height, &border, &depth)) return {};
  // XGetGeometry gave x and y relative to the parent window. They are overwritten here by the
  // window's own origin (0,0) translated to the root, which also holds where the parent is not the
  // root.
  if (!XTranslateCoordinates(display, id, root, 0, 0, &x, &y, &child)) return {};
  return QRect(x, y, static_cast<int>(width), static_cast<int>(height));
}

// The counts are running totals and are not reset between steps. A recorder lives in the test body
// and dies before the fixture's window manager, hence the removeListener calls once it is no
// longer needed.
struct Recorder final : platform::WindowListener {
  void onWindowBlur() override { ++blurs; }
  void onWindowMaximize() override { ++maximizes; }
  int blurs = 0;
  int maximizes = 0;
};

// Shows the player's window the way the host does: by placing a view into it.
bool showLikeTheHost(host::HostWindow& window, QQuickItem& view) {
  // There is no show() call: the host's window stays hidden until its first view is placed under
  // the content item. Exposure comes later from the X server, so it has to be waited for.
  view.setParentItem(window.contentItem());
  return DisplayWindow::waitUntil([&] { return window.isExposed(); });
}

// Another application's window takes the keyboard from `window`.
bool activateAnother(QQuickWindow& other, const QWindow& window) {
  // The other window is placed and shown on the first call only. A later call with the same window
  // just asks for the activation again.
  if (!other.isVisible()) {
    other.setGeometry(200, 200, 300, 200);
    other.show();
    if (!DisplayWindow::waitUntil([&] { return other.isExposed(); })) return false;
  }
  other.requestActivate();
  // Success is judged by `window` losing the activation, since that is the event the listeners are
  // to hear of.
  return DisplayWindow::waitUntil([&] { return !window.isActive(); });
}

class HostWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "runs under Xvfb";
    screen_ = QGuiApplication::primaryScreen()->geometry();
  }

  void showWindow() { ASSERT_TRUE(showLikeTheHost(window_, view_)); }

  host::HostWindow window_;
  QQuickItem view_;
  // Built on window_, so it must be declared after it; members are destroyed in reverse order and
  // the manager goes first.
  HostWindowManager windows_{window_};
  QRect screen_;
};

TEST_F(HostWindowTest, FullScreenCoversTheScreenAndLeavingRestoresTheWindow) {
  struct Case {
    const char* name;
    bool shownFirst;
  };
  // Each case builds its own window and manager, because the fixture's pair would carry the state
  // of the first case into the second.
  for (const Case c : {Case{"shown window", true}, Case{"window not shown yet", false}}) {
    SCOPED_TRACE(c.name);
    host::HostWindow window;
    QQuickItem view;
    HostWindowManager windows(window);
    const QRect small(100, 80, 640, 360);
    window.setGeometry(small);
    if (c.shownFirst) {
      ASSERT_TRUE(showLikeTheHost(window, view));
      // The server must have the small geometry before full screen starts. Otherwise there would
      // be no proof that the window moved away from it and came back.
      ASSERT_TRUE(DisplayWindow::waitUntil([&] { return serverGeometry(window) == small; }))
          << "started at " << serverGeometry(window).width() << "x" << serverGeometry(window).height();
    }

    windows.enterFullScreen();
    EXPECT_TRUE(windows.isFullScreen());
    // Full screen asked for on a hidden window is only remembered: isFullScreen() is already true
    // while the window stays invisible, and the first view then shows it at full size.
    if (!c.shownFirst) {
      EXPECT_FALSE(window.isVisible()) << "full screen showed the window before its first view";
      ASSERT_TRUE(showLikeTheHost(window, view));
      EXPECT_TRUE(windows.isFullScreen()) << "showing the window ended full screen";
    }
    EXPECT_TRUE(DisplayWindow::waitUntil([&] { return serverGeometry(window) == screen_; }))
        << "at " << serverGeometry(window).x() << "," << serverGeometry(window).y() << " "
        << serverGeometry(window).width() << "x" << serverGeometry(window).height();
    // Qt's own idea of the geometry must agree with the server's, since either could be right
    // alone.
    EXPECT_EQ(window.geometry(), screen_);

    windows.leaveFullScreen();
    EXPECT_FALSE(windows.isFullScreen());
    // In the second case the window was never on screen at its small size, so what is restored is
    // the geometry set before it was shown.
    EXPECT_TRUE(DisplayWindow::waitUntil([&] { return serverGeometry(window) == small; }))
        << "at " << serverGeometry(window).x() << "," << serverGeometry(window).y() << " "
        << serverGeometry(window).width() << "x" << serverGeometry(window).height() << "; Qt: " << window.geometry().x()
        << "," << window.geometry().y() << " " << window.geometry().width() << "x" << window.geometry().height();
  }
}

TEST_F(HostWindowTest, LossOfActivationIsABlur) {
  showWindow();
  Recorder recorder;
  windows_.addListener(&recorder);
  windows_.addListener(&recorder);  // once only
  window_.requestActivate();
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return window_.isActive(); }));
  // Gaining the activation must not count as a blur.
  EXPECT_EQ(recorder.blurs, 0);

  QQuickWindow other;
  ASSERT_TRUE(activateAnother(other, window_));
  // Gives a wrong second blur, as from the double registration, up to 200 ms to arrive. The wait
  // is expected to time out, so its result is ignored and the exact count is checked next.
  DisplayWindow::waitUntil([&] { return recorder.blurs > 1; }, 200);
  EXPECT_EQ(recorder.blurs, 1);

  // Regaining the activation is no notification; losing it again is.
  window_.requestActivate();
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return window_.isActive(); }));
  EXPECT_EQ(recorder.blurs, 1);
  windows_.removeListener(&recorder);
  // The same loss of activation that counted before now leaves the total at 1, as the recorder is
  // no longer registered.
  ASSERT_TRUE(activateAnother(other, window_));
  EXPECT_EQ(recorder.blurs, 1) << "a removed listener was notified";
  EXPECT_EQ(recorder.maximizes, 0);
}

TEST_F(HostWindowTest, AStateThatBecomesMaximisedIsAMaximise) {
  showWindow();
  Recorder recorder;
  windows_.addListener(&recorder);
  struct Step {
    const char* name;
    Qt::WindowStates states;
    int maximizes;  // counted so far
  };
  // Only a change into plain maximised counts. Going back to normal keeps the total at 1, the
  // second maximise makes it 2, and the last step adds nothing although its maximised flag is set,
  // because full screen is set with it.
  const Step steps[] = {
      {"maximised", Qt::WindowMaximized, 1},
      {"normal", Qt::WindowNoState, 1},
      {"maximised again", Qt::WindowMaximized, 2},
      {"full screen", Qt::WindowFullScreen, 2},
      {"full screen and maximised", Qt::WindowFullScreen | Qt::WindowMaximized, 2},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    window_.setWindowStates(step.states);
    // Lets the event loop deliver the state change before the total is compared; a fixed time is
    // used because some steps expect no notification to wait for.
    DisplayWindow::spin(50);
    EXPECT_EQ(recorder.maximizes, step.maximizes);
  }
  EXPECT_EQ(recorder.blurs, 0);
  windows_.removeListener(&recorder);
}

TEST_F(HostWindowTest, CloseClosesTheWindow) {
  showWindow();
  windows_.close();
  EXPECT_TRUE(DisplayWindow::waitUntil([&] { return !window_.isVisible(); }));
}

// The watchdog's question to the render thread: answered once a frame has been swapped, never
// while the render thread hangs in one, at once by a window that draws nothing.
TEST(HostWindowRenderPing, AnswersOnlyOnceTheRenderThreadHasSwappedAFrame) {
  host::HostWindow window;
  int answers = 0;
  window.pingRender([&] { ++answers; });
  EXPECT_EQ(answers, 1) << "a window that is not shown draws nothing and holds nothing up";

  QQuickItem view;
  ASSERT_TRUE(showLikeTheHost(window, view));
  window.pingRender([&] { ++answers; });
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return answers == 2; })) << "no frame came back";

  RenderHold hold(window);
  window.pingRender([&] { ++answers; });
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return hold.held(); })) << "the asked frame never began";
  DisplayWindow::spin(500);
  EXPECT_EQ(answers, 2) << "answered while the render thread hung";
  hold.release();
  EXPECT_TRUE(DisplayWindow::waitUntil([&] { return answers == 3; })) << "no answer once the frame was done";
}

// The UI root's window control on the host's own services: the player's window covers the screen
// at once, gives way to another application's window, stays maximised on the first
// maximise after that and returns to full screen on the next.
TEST(HostWindowControl, PlaysFullScreenAndGivesWayToAnotherWindow) {
  VirtualSide side;
  host::HostWindow window;
  QQuickItem view;
  const QRect small(100, 80, 640, 360);
  window.setGeometry(small);
  ASSERT_TRUE(showLikeTheHost(window, view));
  window.requestActivate();
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return window.isActive(); }));
  const QRect screen = QGuiApplication::primaryScreen()->geometry();

  platform::HostPlatform host({"player"}, &window);
  ASSERT_NE(host.windowManager(), nullptr);
  WindowControl control(host.windowManager(), host.wakeLock());
  control.enterFullScreen();
  EXPECT_TRUE(host.windowManager()->isFullScreen());
  EXPECT_TRUE(DisplayWindow::waitUntil([&] { return serverGeometry(window) == screen; }));

  QQuickWindow other;
  ASSERT_TRUE(activateAnother(other, window));
  EXPECT_FALSE(host.windowManager()->isFullScreen());
  EXPECT_TRUE(DisplayWindow::waitUntil([&] { return serverGeometry(window) == small; }));

  window.setWindowStates(Qt::WindowMaximized);
  side.advance(500);
  EXPECT_EQ(window.windowStates(), Qt::WindowMaximized) << "the first maximise returned to full screen";
  window.setWindowStates(Qt::WindowNoState);
  window.setWindowStates(Qt::WindowMaximized);
  side.advance(499);
  EXPECT_FALSE(host.windowManager()->isFullScreen());
  side.advance(1);
  EXPECT_TRUE(host.windowManager()->isFullScreen());
  EXPECT_TRUE(DisplayWindow::waitUntil([&] { return serverGeometry(window) == screen; }));
}

}  // namespace
}  // namespace korvanta::testing

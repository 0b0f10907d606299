// The host's wake lock under Xvfb: through a screen-saver service on a private session bus, and
// through the X server's screen saver and DPMS where no service answers.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QGuiApplication>
#include <QProcess>
#include <QUuid>
#include <memory>
#include <vector>

#include "display_support/display_window.h"
#include "host/platform/screen_wake_lock.h"

// Xlib's macros stay below every other include.
#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

namespace korvanta::testing {
namespace {

using platform::ScreenWakeLock;
using Mechanism = ScreenWakeLock::Mechanism;

// A desktop's screen-saver service: hands out cookies and keeps the inhibitions it holds.
class FakeScreenSaver final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

 public slots:
  uint Inhibit(const QString& application, const QString& reason) {
    applications.push_back(application);
    reasons.push_back(reason);
    held.push_back(++lastCookie);
    return lastCookie;
  }
  void UnInhibit(uint cookie) {
    released.push_back(cookie);
    std::erase(held, cookie);
  }

 public:
  std::vector<QString> applications;
  std::vector<QString> reasons;
  std::vector<uint> held;
  std::vector<uint> released;
  uint lastCookie = 40;
};

// A session bus of the test's own: a dbus-daemon on a socket in a temporary folder.
class PrivateBus {
 public:
  PrivateBus() {
    daemon_.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
    if (!daemon_.waitForStarted(5000)) return;
    while (!daemon_.canReadLine() && daemon_.waitForReadyRead(5000)) {
    }
    address_ = QString::fromUtf8(daemon_.readLine().trimmed());
  }
  ~PrivateBus() {
    for (const auto& name : names_) QDBusConnection::disconnectFromBus(name);
    daemon_.terminate();
    if (!daemon_.waitForFinished(5000)) daemon_.kill();
  }

  bool valid() const { return !address_.isEmpty(); }
  // A new connection to the bus.
  QDBusConnection connect() {
    names_.push_back(QUuid::createUuid().toString(QUuid::Id128));
    return QDBusConnection::connectToBus(address_, names_.back());
  }

 private:
  QProcess daemon_;
  QString address_;
  std::vector<QString> names_;
};

// What the X server itself says about blanking.
struct XState {
  bool screenSaverSuspended = false;
  bool dpmsOn = false;
};

Display* xDisplay() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->display() : nullptr;
}

XState xState() {
  Display* display = xDisplay();
  XState state;
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info)) {
    state.screenSaverSuspended = info->state == ScreenSaverDisabled;
  }
  XFree(info);
  CARD16 level = 0;
  BOOL on = False;
  state.dpmsOn = DPMSInfo(display, &level, &on) && on;
  return state;
}

class WakeLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "runs under Xvfb";
    ASSERT_NE(xDisplay(), nullptr);
    int event = 0;
    int error = 0;
    dpms_ = DPMSQueryExtension(xDisplay(), &event, &error) && DPMSCapable(xDisplay());
    // DPMS on, as on a desktop: the lock must turn it off and back on.
    if (dpms_) DPMSEnable(xDisplay());
    XSync(xDisplay(), False);
  }

  ScreenWakeLock::Report recordReports() {
    return [this](const QString& line) { reports_.push_back(line.toStdString()); };
  }

  bool dpms_ = false;
  std::vector<std::string> reports_;
};

TEST_F(WakeLockTest, InhibitsThroughTheScreenSaverService) {
  PrivateBus bus;
  ASSERT_TRUE(bus.valid());
  QDBusConnection serviceSide = bus.connect();
  FakeScreenSaver screenSaver;
  ASSERT_TRUE(serviceSide.registerService(ScreenWakeLock::kService));
  ASSERT_TRUE(serviceSide.registerObject(ScreenWakeLock::kPath, &screenSaver, QDBusConnection::ExportAllSlots));

  auto lock = std::make_unique<ScreenWakeLock>(recordReports(), bus.connect());
  lock->enable();
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return screenSaver.held.size() == 1; }));
  EXPECT_EQ(lock->mechanism(), Mechanism::ScreenSaverService);
  EXPECT_EQ(screenSaver.applications.front(), QCoreApplication::applicationName());
  EXPECT_FALSE(screenSaver.reasons.front().isEmpty());
  EXPECT_FALSE(xState().screenSaverSuspended) << "the X server was touched as well";

  lock->enable();  // already held: no second inhibition
  lock->disable();
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return screenSaver.held.empty(); }));
  EXPECT_EQ(screenSaver.released, std::vector<uint>{41});

  // Released before its cookie came back: released as soon as it comes.
  lock->enable();
  lock->disable();
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return screenSaver.released.size() == 2; }));
  EXPECT_TRUE(screenSaver.held.empty());
  // Dropped while held: released.
  lock->enable();
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return screenSaver.held.size() == 1; }));
  lock.reset();
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return screenSaver.held.empty(); }));
  EXPECT_EQ(screenSaver.released, (std::vector<uint>{41, 42, 43}));

  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_NE(reports_[0].find("org.freedesktop.ScreenSaver"), std::string::npos) << reports_[0];
}

TEST_F(WakeLockTest, WithoutTheServiceSuspendsTheXScreenSaverAndDpms) {
  PrivateBus bus;
  ASSERT_TRUE(bus.valid());
  struct Case {
    const char* name;
    std::optional<QDBusConnection> bus;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"no session bus", QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "absent"),
       "no session bus"},
      {"a bus without the service", bus.connect(), "org.freedesktop.DBus.Error.ServiceUnknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reports_.clear();
    {
      ScreenWakeLock lock(recordReports(), c.bus);
      for (int round = 0; round < 2; ++round) {
        lock.enable();
        ASSERT_TRUE(DisplayWindow::waitUntil([&] { return lock.mechanism() != Mechanism::Undecided; }));
        ASSERT_EQ(lock.mechanism(), Mechanism::XServer);
        EXPECT_TRUE(xState().screenSaverSuspended);
        EXPECT_FALSE(xState().dpmsOn);
        lock.disable();
        EXPECT_FALSE(xState().screenSaverSuspended);
        EXPECT_EQ(xState().dpmsOn, dpms_) << "DPMS not turned back on";
      }
      lock.enable();
    }
    // Gone while enabled: the server's settings are as before.
    EXPECT_FALSE(xState().screenSaverSuspended);
    EXPECT_EQ(xState().dpmsOn, dpms_);

    ASSERT_EQ(reports_.size(), 1u) << "reported more than once";
    EXPECT_NE(reports_[0].find("X screen saver"), std::string::npos) << reports_[0];
    EXPECT_NE(reports_[0].find(c.reason), std::string::npos) << reports_[0];
  }
  QDBusConnection::disconnectFromBus("absent");
}

}  // namespace
}  // namespace korvanta::testing

#include "wake_lock_test.moc"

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

Display* xDisplay() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->display() : nullptr;
}

int screenSaverState() {
  Display* display = xDisplay();
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  const int state = XScreenSaverQueryInfo(display, DefaultRootWindow(display), info) ? info->state : -1;
  XFree(info);
  return state;
}

// Whether the X server's own screen saver (its time-out set to 1 s) comes on within `ms` of idle
// time; it is switched off again afterwards. What the X server really does, not what it reports.
bool screenSaverComesOn(int ms) {
  XForceScreenSaver(xDisplay(), ScreenSaverReset);
  XSync(xDisplay(), False);
  const bool on = DisplayWindow::waitUntil([] { return screenSaverState() == ScreenSaverOn; }, ms);
  XForceScreenSaver(xDisplay(), ScreenSaverReset);
  XSync(xDisplay(), False);
  return on;
}

class WakeLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "runs under Xvfb";
    Display* display = xDisplay();
    ASSERT_NE(display, nullptr);
    XGetScreenSaver(display, &timeout_, &interval_, &blanking_, &exposures_);
    XSetScreenSaver(display, 1, 0, DontPreferBlanking, AllowExposures);
    int event = 0;
    int error = 0;
    // Plain Xvfb has no DPMS; where a server has it, it is on as on a desktop, and the lock must
    // turn it off and back on.
    dpms_ = DPMSQueryExtension(display, &event, &error) && DPMSCapable(display);
    if (dpms_) DPMSEnable(display);
    XSync(display, False);
  }
  void TearDown() override {
    if (Display* display = xDisplay()) {
      XSetScreenSaver(display, timeout_, interval_, blanking_, exposures_);
      XSync(display, False);
    }
  }

  bool dpmsOn() const {
    CARD16 level = 0;
    BOOL on = False;
    return dpms_ && DPMSInfo(xDisplay(), &level, &on) && on;
  }

  ScreenWakeLock::Report recordReports() {
    return [this](const QString& line) { reports_.push_back(line.toStdString()); };
  }

  int timeout_ = 0;
  int interval_ = 0;
  int blanking_ = 0;
  int exposures_ = 0;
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
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return lock->keepsAwake(); }));
  EXPECT_EQ(screenSaver.held, std::vector<uint>{41});
  EXPECT_EQ(lock->mechanism(), Mechanism::ScreenSaverService);
  EXPECT_EQ(screenSaver.applications.front(), QCoreApplication::applicationName());
  EXPECT_FALSE(screenSaver.reasons.front().isEmpty());
  EXPECT_TRUE(screenSaverComesOn(3000)) << "the X server's screen saver was suspended as well";

  lock->enable();  // already held: no second inhibition
  lock->disable();
  EXPECT_FALSE(lock->keepsAwake());
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return screenSaver.held.empty(); }));
  EXPECT_EQ(screenSaver.released, std::vector<uint>{41});

  // Released before its cookie came back: released as soon as it comes.
  lock->enable();
  lock->disable();
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return screenSaver.released.size() == 2; }));
  EXPECT_TRUE(screenSaver.held.empty());
  // Dropped while held: released.
  lock->enable();
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return lock->keepsAwake(); }));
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
        EXPECT_TRUE(lock.keepsAwake());
        EXPECT_FALSE(dpmsOn());
        lock.disable();
        EXPECT_FALSE(lock.keepsAwake());
        EXPECT_EQ(dpmsOn(), dpms_) << "DPMS not turned back on";
      }
      // Once is enough to see that the X server keeps the screen on (its time-out is 1 s).
      lock.enable();
      EXPECT_FALSE(screenSaverComesOn(1800)) << "the X server's screen saver came on";
    }
    // Gone while enabled: the server's settings are as before.
    EXPECT_TRUE(screenSaverComesOn(3000));
    EXPECT_EQ(dpmsOn(), dpms_);

    ASSERT_EQ(reports_.size(), 1u) << "reported more than once";
    EXPECT_NE(reports_[0].find("X screen saver"), std::string::npos) << reports_[0];
    EXPECT_NE(reports_[0].find(c.reason), std::string::npos) << reports_[0];
  }
  QDBusConnection::disconnectFromBus("absent");
}

}  // namespace
}  // namespace korvanta::testing

#include "wake_lock_test.moc"

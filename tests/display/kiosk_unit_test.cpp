// The kiosk units' command lines as systemd would run them: the Wayland one under cage on the
// headless back end in place of the seat's screen, the X one under xinit with Xvfb in place of
// the X server; the service manager's notify socket and watchdog given as systemd gives them to
// the unit's main process (the compositor or xinit, never the player).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "display_support/display_window.h"
#include "display_support/player_rig.h"
#include "display_support/wayland_session.h"
#include "support/notify_socket.h"

namespace korvanta::testing {
namespace {

const QColor kBackground("#30a050");

// What an X server does to blank its screen: the screen saver's timeout in seconds (0: never) and
// whether power saving (DPMS) is on. Asked at the end of this file, where Xlib's macros harm none
// of the rest.
struct Blanking {
  bool reached = false;
  int saverTimeoutS = -1;
  bool dpmsKnown = false;
  bool dpmsOn = false;
};
Blanking blankingOf(const QByteArray& display);
// WatchdogSec=3, as systemd passes it on.
constexpr int kWatchdogMs = 3000;

// The unit's [Service] settings that shape the command: ExecStart and its Environment lines.
struct UnitCommand {
  QStringList execStart;
  QProcessEnvironment environment;
};

UnitCommand readUnit(const QString& name) {
  QFile file(QStringLiteral(KORVANTA_SOURCE_DIR "/packaging/") + name);
  UnitCommand command;
  if (!file.open(QIODevice::ReadOnly)) return command;
  for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
    if (line.startsWith("ExecStart=")) command.execStart = line.mid(10).split(' ', Qt::SkipEmptyParts);
    if (line.startsWith("Environment=")) {
      const QString assignment = line.mid(12);
      command.environment.insert(assignment.section('=', 0, 0), assignment.section('=', 1));
    }
  }
  // The installed launcher is this build's player.
  const qsizetype launcher = command.execStart.indexOf("/usr/bin/korvanta-player");
  if (launcher >= 0) command.execStart[launcher] = PlayerRig::playerProgram();
  return command;
}

// A player with one green content over the whole screen, and the notify socket of its unit.
class KioskUnit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig_.valid());
    const nlohmann::ordered_json text = {
        {"id", "text"}, {"name", "Text"}, {"type", "text"},
        {"params", {{"text", ""}, {"backgroundcolor", "#FF30A050"}, {"duration", 0}}}};
    const nlohmann::ordered_json content = {
        {"id", "kiosk"}, {"modified_time", "2025-01-01T00:00:00"}, {"name", "Kiosk"}, {"width", 1920}, {"height", 1080},
        {"sections", {{{"id", "all"}, {"x", 0}, {"y", 0}, {"w", 1920}, {"h", 1080}, {"sources", {text}}}}}};
    rig_.serveContents(PlayerRig::alwaysShown(content), {}, "contents/kiosk.json");
    ASSERT_TRUE(rig_.startServer({}, "console_log_level = info\n"));
    notices_.emplace(rig_.homePath("notify"));
    ASSERT_TRUE(notices_->bound());
  }

  // What systemd gives the unit's processes, with the player's folders.
  QProcessEnvironment unitEnvironment(const UnitCommand& unit) const {
    QProcessEnvironment environment = rig_.playerEnvironment(QProcessEnvironment());
    environment.remove("XDG_RUNTIME_DIR");
    environment.insert(unit.environment);
    environment.insert("NOTIFY_SOCKET", notices_->path());
    // The watchdog belongs to the main process: its id is never the player's.
    environment.insert("WATCHDOG_USEC", QString::number(kWatchdogMs * 1000));
    environment.insert("WATCHDOG_PID", QString::number(::getpid()));
    return environment;
  }

  // The first frame is told, and the first beat comes within the watchdog's time after it. A
  // player that took the watchdog for another process's would beat at its own pace of 10 s.
  void expectNoticesInTime(const QString& log) {
    ASSERT_TRUE(notices_->waitFor("READY=1", 60000)) << "no first frame told; " << log.right(3000).toStdString();
    ASSERT_TRUE(notices_->waitFor("WATCHDOG=1", 15000)) << "no watchdog beat; " << log.right(3000).toStdString();
    EXPECT_LT(notices_->times("WATCHDOG=1").front() - notices_->times("READY=1").front(), kWatchdogMs);
  }

  // The content over the whole output, corners included: no border, no bar, no other client.
  static ::testing::AssertionResult coversTheScreen(const std::function<QImage()>& grab) {
    QImage last;
    const QPoint spots[] = {{1, 1}, {1278, 1}, {640, 360}, {1, 718}, {1278, 718}};
    const bool shown = DisplayWindow::waitUntil(
        [&] {
          last = grab();
          for (const QPoint& spot : spots) {
            if (!last.rect().contains(spot) || !nearColor(last.pixelColor(spot), kBackground, 12)) return false;
          }
          return true;
        },
        60000);
    if (shown) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the screen shows "
                                         << (last.isNull() ? "nothing" : last.pixelColor(1, 1).name().toStdString())
                                         << " at its corner";
  }

  // Ends the player, the one child of `parent` (env and the launcher replace themselves with it).
  static void stopPlayerUnder(qint64 parent) {
    QFile children(QString("/proc/%1/task/%1/children").arg(parent));
    ASSERT_TRUE(children.open(QIODevice::ReadOnly));
    const QStringList pids = QString::fromLatin1(children.readAll()).split(' ', Qt::SkipEmptyParts);
    QString player;
    for (const QString& pid : pids) {
      if (QFile(QString("/proc/%1/exe").arg(pid)).symLinkTarget() == QFileInfo(PlayerRig::playerProgram()).canonicalFilePath()) {
        player = pid;
      }
    }
    ASSERT_FALSE(player.isEmpty()) << "no player among the children " << pids.join(' ').toStdString();
    ASSERT_EQ(::kill(player.toInt(), SIGTERM), 0);
  }

  PlayerRig rig_;
  std::optional<NotifySocket> notices_;
};

TEST_F(KioskUnit, UnderWaylandThePlayerIsCagesClientFullScreenTellingSystemdOfItsFrameAndBeats) {
  const UnitCommand unit = readUnit("korvanta-kiosk.service");
  ASSERT_GE(unit.execStart.size(), 2) << "no ExecStart in the unit";
  ASSERT_EQ(unit.execStart.front(), "/usr/bin/cage");

  WaylandSession session;
  // The session runs its compositor as "nobody" when the test runs as root, else as the test's
  // user, who must reach the player's folders and the notify socket.
  ::chmod(QFile::encodeName(notices_->path()).constData(), 0666);
  QProcess chown;
  chown.start("chown", {"-R", ::geteuid() == 0 ? QString("nobody") : QString::number(::geteuid()), rig_.homePath(".")});
  ASSERT_TRUE(chown.waitForFinished(10000));
  ASSERT_EQ(chown.exitCode(), 0);
  if (!session.startCommand(unit.execStart.front(), unit.execStart.mid(1), unitEnvironment(unit))) {
    GTEST_SKIP() << "no headless Wayland compositor could run: " << session.skipReason().toStdString();
  }

  expectNoticesInTime(session.log());
  EXPECT_TRUE(coversTheScreen([&] { return session.grab(); })) << session.log().right(3000).toStdString();

  // The player ends, and with it cage, as the unit's restart expects.
  stopPlayerUnder(session.process().processId());
  EXPECT_TRUE(session.process().waitForFinished(15000)) << "cage outlived its client";
}

// A display number that no X server holds.
int freeDisplay() {
  for (int number = 60; number < 160; ++number) {
    if (!QFile::exists(QString("/tmp/.X%1-lock").arg(number)) && !QFile::exists(QString("/tmp/.X11-unix/X%1").arg(number))) {
      return number;
    }
  }
  return -1;
}

TEST_F(KioskUnit, UnderXThePlayerIsXinitsClientFullScreenOnAScreenThatNeverBlanks) {
  UnitCommand unit = readUnit("korvanta-kiosk-x11.service");
  ASSERT_GE(unit.execStart.size(), 4) << "no ExecStart in the unit";
  ASSERT_EQ(unit.execStart.front(), "/usr/bin/xinit");
  const qsizetype server = unit.execStart.indexOf("--") + 1;
  ASSERT_GT(server, 0) << unit.execStart.join(' ').toStdString();
  ASSERT_EQ(unit.execStart.value(server), "/usr/bin/X");
  ASSERT_EQ(unit.execStart.value(server + 1), ":0");
  // Xvfb in place of the seat's X server: the same options but the console's (vt1, -keeptty),
  // on a display of its own.
  const int display = freeDisplay();
  ASSERT_GE(display, 0);
  QStringList arguments = unit.execStart.mid(1);
  arguments[server - 1] = "/usr/bin/Xvfb";
  arguments[server] = QString(":%1").arg(display);
  arguments.removeAll("vt1");
  arguments.removeAll("-keeptty");
  arguments << "-screen" << "0" << "1280x720x24";

  QProcess xinit;
  QProcessEnvironment environment = unitEnvironment(unit);
  environment.insert("PATH", qEnvironmentVariable("PATH"));
  environment.insert("HOME", rig_.homePath("."));
  xinit.setProcessEnvironment(environment);
  xinit.setProcessChannelMode(QProcess::MergedChannels);
  xinit.start(unit.execStart.front(), arguments);
  ASSERT_TRUE(xinit.waitForStarted(5000));
  // However the test ends, xinit takes its server with it (a kill would leave the server behind).
  struct EndInOrder {
    QProcess& xinit;
    ~EndInOrder() {
      if (xinit.state() == QProcess::NotRunning) return;
      xinit.terminate();
      if (!xinit.waitForFinished(10000)) xinit.kill();
    }
  } endInOrder{xinit};
  QString log;
  const auto readLog = [&] { return log += QString::fromLocal8Bit(xinit.readAll()); };

  expectNoticesInTime(readLog());
  const QString screen = QString(":%1").arg(display);
  EXPECT_TRUE(coversTheScreen([&] {
    QProcess grab;
    grab.start("ffmpeg", {"-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0", "-video_size", "1280x720", "-i",
                          screen, "-frames:v", "1", "-f", "image2pipe", "-vcodec", "ppm", "-"});
    if (!grab.waitForFinished(10000)) return QImage();
    return QImage::fromData(grab.readAllStandardOutput(), "PPM");
  })) << readLog().right(3000).toStdString();

  // Neither the screen saver nor power saving ever blanks the screen.
  const Blanking blanking = blankingOf(screen.toLatin1());
  ASSERT_TRUE(blanking.reached) << "cannot open " << screen.toStdString();
  EXPECT_EQ(blanking.saverTimeoutS, 0) << "the screen saver comes on after " << blanking.saverTimeoutS << " s";
  // Xvfb has no power saving to switch off: the unit's -dpms is judged only by a server with it.
  if (blanking.dpmsKnown) {
    EXPECT_FALSE(blanking.dpmsOn) << "power saving is on";
  } else {
    std::cout << "note: " << screen.toStdString() << " has no DPMS extension; power saving not judged\n";
  }

  // The player ends, and with it xinit and its server.
  stopPlayerUnder(xinit.processId());
  EXPECT_TRUE(xinit.waitForFinished(15000)) << "xinit outlived its client";
}

}  // namespace
}  // namespace korvanta::testing

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

namespace korvanta::testing {
namespace {

Blanking blankingOf(const QByteArray& display) {
  Blanking blanking;
  ::Display* x = XOpenDisplay(display.constData());
  if (!x) return blanking;
  blanking.reached = true;
  int interval = 0, preferBlanking = 0, exposures = 0;
  XGetScreenSaver(x, &blanking.saverTimeoutS, &interval, &preferBlanking, &exposures);
  int event = 0, error = 0;
  if (DPMSQueryExtension(x, &event, &error)) {
    CARD16 level = 0;
    BOOL on = False;
    blanking.dpmsKnown = DPMSInfo(x, &level, &on) != 0;
    blanking.dpmsOn = on;
  }
  XCloseDisplay(x);
  return blanking;
}

}  // namespace
}  // namespace korvanta::testing

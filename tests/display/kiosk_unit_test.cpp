// The kiosk unit's command line as systemd would run it, under a headless Wayland compositor:
// cage on the headless back end in place of the seat's screen, the service manager's notify
// socket and watchdog given as systemd gives them to the unit's main process (cage).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <string>

#include <nlohmann/json.hpp>

#include "display_support/display_window.h"
#include "display_support/player_rig.h"
#include "display_support/wayland_session.h"
#include "support/notify_socket.h"

namespace korvanta::testing {
namespace {

const QColor kBackground("#30a050");

// The unit's [Service] settings that shape the command: ExecStart and its Environment lines.
struct UnitCommand {
  QStringList execStart;
  QProcessEnvironment environment;
};

UnitCommand readUnit(const QString& path) {
  QFile file(path);
  UnitCommand command;
  if (!file.open(QIODevice::ReadOnly)) return command;
  for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
    if (line.startsWith("ExecStart=")) command.execStart = line.mid(10).split(' ', Qt::SkipEmptyParts);
    if (line.startsWith("Environment=")) {
      const QString assignment = line.mid(12);
      command.environment.insert(assignment.section('=', 0, 0), assignment.section('=', 1));
    }
  }
  return command;
}

TEST(KioskUnit, ItsCommandRunsThePlayerAsCagesClientFullScreenTellingSystemdOfItsFrameAndBeats) {
  UnitCommand unit = readUnit(QStringLiteral(KORVANTA_SOURCE_DIR "/packaging/korvanta-kiosk.service"));
  ASSERT_GE(unit.execStart.size(), 2) << "no ExecStart in the unit";
  ASSERT_EQ(unit.execStart.front(), "/usr/bin/cage");
  // The installed launcher is this build's player.
  const qsizetype launcher = unit.execStart.indexOf("/usr/bin/korvanta-player");
  ASSERT_GE(launcher, 0) << unit.execStart.join(' ').toStdString();
  unit.execStart[launcher] = PlayerRig::playerProgram();

  PlayerRig rig;
  ASSERT_TRUE(rig.valid());
  const nlohmann::ordered_json text = {
      {"id", "text"}, {"name", "Text"}, {"type", "text"},
      {"params", {{"text", ""}, {"backgroundcolor", "#FF30A050"}, {"duration", 0}}}};
  const nlohmann::ordered_json content = {
      {"id", "kiosk"}, {"modified_time", "2025-01-01T00:00:00"}, {"name", "Kiosk"}, {"width", 1920}, {"height", 1080},
      {"sections", {{{"id", "all"}, {"x", 0}, {"y", 0}, {"w", 1920}, {"h", 1080}, {"sources", {text}}}}}};
  rig.serveContents(PlayerRig::alwaysShown(content), {}, "contents/kiosk.json");
  ASSERT_TRUE(rig.startServer({}, "console_log_level = info\n"));

  WaylandSession session;
  // The service manager's socket, where the session's user may write.
  NotifySocket notices(rig.homePath("notify"));
  ASSERT_TRUE(notices.bound());
  ::chmod(QFile::encodeName(notices.path()).constData(), 0666);
  QProcess chown;
  // The session runs its compositor as "nobody" when the test runs as root, else as the test's user.
  chown.start("chown", {"-R", ::geteuid() == 0 ? QString("nobody") : QString::number(::geteuid()), rig.homePath(".")});
  ASSERT_TRUE(chown.waitForFinished(10000));
  ASSERT_EQ(chown.exitCode(), 0);

  QProcessEnvironment environment = rig.playerEnvironment(QProcessEnvironment());
  environment.remove("XDG_RUNTIME_DIR");
  environment.insert(unit.environment);
  environment.insert("NOTIFY_SOCKET", notices.path());
  // As systemd sets them for WatchdogSec=3: the watchdog belongs to the main process, which is
  // cage, never the player.
  environment.insert("WATCHDOG_USEC", "3000000");
  environment.insert("WATCHDOG_PID", QString::number(::getpid()));
  if (!session.startCommand(unit.execStart.front(), unit.execStart.mid(1), environment)) {
    GTEST_SKIP() << "no headless Wayland compositor could run: " << session.skipReason().toStdString();
  }

  ASSERT_TRUE(notices.waitFor("READY=1", 60000)) << "no first frame told; " << session.log().right(3000).toStdString();
  // The player, a child of cage, beats at a third of the watchdog's time: the first beat comes
  // well within the 3 s after the first frame that systemd would wait before a kill. A player
  // that took the watchdog for another process's would beat at its own pace of 10 s.
  ASSERT_TRUE(notices.waitFor("WATCHDOG=1", 15000)) << "no watchdog beat; " << session.log().right(3000).toStdString();
  EXPECT_LT(notices.times("WATCHDOG=1").front() - notices.times("READY=1").front(), 3000);

  // The compositor shows the content over its whole output: no border, no bar, no other client.
  QImage last;
  const QPoint spots[] = {{1, 1}, {1278, 1}, {640, 360}, {1, 718}, {1278, 718}};
  const bool shown = DisplayWindow::waitUntil(
      [&] {
        last = session.grab();
        if (last.isNull()) return false;
        for (const QPoint& spot : spots) {
          if (!last.rect().contains(spot) || !nearColor(last.pixelColor(spot), kBackground, 12)) return false;
        }
        return true;
      },
      60000);
  EXPECT_TRUE(shown) << "the output shows " << (last.isNull() ? "nothing" : last.pixelColor(1, 1).name().toStdString())
                     << " at its corner; " << session.log().right(3000).toStdString();

  // The player ends, and with it cage, as the unit's restart expects. cage's one child is the
  // player (env replaced itself with it).
  QFile children(QString("/proc/%1/task/%1/children").arg(session.process().processId()));
  ASSERT_TRUE(children.open(QIODevice::ReadOnly));
  const QStringList pids = QString::fromLatin1(children.readAll()).split(' ', Qt::SkipEmptyParts);
  ASSERT_EQ(pids.size(), 1) << "cage's children: " << pids.join(' ').toStdString();
  QFile command(QString("/proc/%1/exe").arg(pids.front()));
  EXPECT_EQ(command.symLinkTarget(), QFileInfo(PlayerRig::playerProgram()).canonicalFilePath());
  ASSERT_EQ(::kill(pids.front().toInt(), SIGTERM), 0);
  EXPECT_TRUE(session.process().waitForFinished(15000)) << "cage outlived its client";
}

}  // namespace
}  // namespace korvanta::testing

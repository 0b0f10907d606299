/*
 * Runs the player as a child process against a broker and a development server of its own, inside
 * a temporary home, and measures it from outside. startServer() comes first: it starts the broker,
 * hands its port to the server and writes the player.conf that startPlayer() names in the
 * environment. Content and settings go to the server's root as files, so they need a server that
 * stopServer() has not ended. Processor and memory figures come from /proc under the player's
 * process id, and the screen readings from the X server through the test's own QGuiApplication.
 */
#include "display_support/player_rig.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <iostream>
#include <unistd.h>

#include "display_support/display_window.h"

namespace korvanta::testing {

PlayerRig::PlayerRig() {
  if (!home_.isValid()) return;
  for (const char* folder : {"tmp", "config", "data", "runtime"}) QDir(home_.path()).mkpath(folder);
  // XDG wants the runtime folder open to its owner alone, and Qt warns about one with wider
  // permissions.
  QFile::setPermissions(home_.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // The handler runs only while this thread processes events or waits on player_; a test that does
  // neither leaves the output in the pipe, and a full pipe can block the player.
  QObject::connect(&player_, &QProcess::readyReadStandardError, [this] {
    const QByteArray chunk = player_.readAllStandardError();
    log_ += chunk;
    std::cerr << chunk.toStdString() << std::flush;
  });
}

// The player has to end before the members go: log_ is destroyed ahead of player_, and the handler
// of its standard error still appends to it.
PlayerRig::~PlayerRig() { stop(); }

bool PlayerRig::startServer(const QStringList& serverArguments, const std::string& extraConfig) {
  if (!broker_.start()) return false;
  // The server hands the player this broker for its command channel.
  if (!server_->start(QStringList{"--broker", QString::fromStdString("127.0.0.1:" + std::to_string(broker_.port()))} +
                      serverArguments)) {
    return false;
  }
  QFile config(home_.filePath("player.conf"));
  if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  config.write(("server_list_host = " + server_->hostAndPort() + "\nconsole_log_level = off\n" + extraConfig).c_str());
  return true;
}

void PlayerRig::writeServerFile(const QString& relative, const std::string& text) {
  const QString path = server_->rootPath() + "/" + relative;
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(text.data(), static_cast<qint64>(text.size()));
}

nlohmann::ordered_json PlayerRig::alwaysShown(const nlohmann::ordered_json& content) {
  return {{"contents", {content}},
          {"schedules",
           {{{"id", "always-" + content.value("id", std::string())},
             {"content_id", content.value("id", std::string())},
             {"start_time", ""},
             {"end_time", ""},
             {"layer", 0},
             {"layer_mode", 0}}}}};
}

void PlayerRig::serveContents(const nlohmann::ordered_json& contents, const nlohmann::ordered_json& device,
                              const std::string& contentsFile) {
  writeServerFile(QString::fromStdString(contentsFile), contents.dump(2));
  nlohmann::ordered_json settings = {{"device_id", "demo-001"},
                                     {"device_unique", "demo-unique-001"},
                                     {"device_name", "Test screen"},
                                     {"check_in_interval", 60000},
                                     {"server_interval", 86400000},
                                     {"schedules", nlohmann::ordered_json::array()},
                                     {"urls", {{{"url", "{{server}}/" + contentsFile}, {"ver", "1"}}}},
                                     {"cloud_logging", false}};
  // Members are replaced whole at the top level: {"check_in_interval": 1000} takes the place of
  // 60000, and a "urls" member drops the default entry for contentsFile instead of adding to it.
  for (const auto& [key, value] : device.items()) settings[key] = value;
  writeServerFile("device.json", settings.dump(2));
}

QProcessEnvironment PlayerRig::playerEnvironment(QProcessEnvironment env) const {
  env.insert("TMPDIR", home_.filePath("tmp"));
  env.insert("XDG_CONFIG_HOME", home_.filePath("config"));
  env.insert("XDG_DATA_HOME", home_.filePath("data"));
  env.insert("XDG_RUNTIME_DIR", home_.filePath("runtime"));
  env.insert("KORVANTA_CONFIG", home_.filePath("player.conf"));
  return env;
}

bool PlayerRig::startPlayer(const QProcessEnvironment& extra) {
  auto env = playerEnvironment();
  env.insert(extra);
  player_.setProcessEnvironment(env);
  player_.start(playerProgram(), {});
  return player_.waitForStarted(5000);
}

void PlayerRig::stop() {
  if (player_.state() == QProcess::NotRunning) return;
  player_.terminate();
  if (!player_.waitForFinished(5000)) kill();
}

void PlayerRig::kill() {
  if (player_.state() == QProcess::NotRunning) return;
  player_.kill();
  player_.waitForFinished(5000);
}

QString PlayerRig::log() {
  if (player_.state() != QProcess::NotRunning) log_ += player_.readAllStandardError();
  // Decoded from the whole buffer, so a UTF-8 character split between two chunks comes out intact.
  return QString::fromUtf8(log_);
}

int64_t PlayerRig::memoryKb(const char* field) const {
  QFile status(QStringLiteral("/proc/%1/status").arg(player_.processId()));
  if (player_.state() == QProcess::NotRunning || !status.open(QIODevice::ReadOnly)) return -1;
  // The colon ends the name, so a longer field that begins alike does not match. From "VmRSS:
  // 51200 kB" the trimmed rest is "51200 kB", whose first part gives 51200.
  const QByteArray name = QByteArray(field) + ':';
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(name)) return line.mid(name.size()).trimmed().split(' ').value(0).toLongLong();
  }
  return -1;
}

bool PlayerRig::resetPeakMemory() const {
  // 5: the peak resident size is set to the present one.
  QFile refs(QStringLiteral("/proc/%1/clear_refs").arg(player_.processId()));
  // Unbuffered, so that write() returns what the kernel answered and not what a buffer took in.
  return player_.state() != QProcess::NotRunning && refs.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && refs.write("5") == 1;
}

double PlayerRig::cpuSeconds() const {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(player_.processId()));
  if (player_.state() == QProcess::NotRunning || !stat.open(QIODevice::ReadOnly)) return -1;
  // The name in parentheses may hold spaces: the fields are counted after its end, from the
  // third (state); utime and stime are the 14th and 15th.
  const QByteArray text = stat.readAll();
  // The split starts at the third field, so field n is at index n - 3: utime (14) at 11, stime
  // (15) at 12, which is why 13 parts are needed.
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return -1;
  return (fields[11].toDouble() + fields[12].toDouble()) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double PlayerRig::cpuShareOver(int seconds) {
  const double before = cpuSeconds();
  QElapsedTimer wall;
  wall.start();
  while (wall.elapsed() < seconds * 1000LL) {
    QCoreApplication::processEvents();
    QThread::msleep(50);
  }
  const double after = cpuSeconds();
  if (before < 0 || after < 0) return -1;
  // Divides by the time really passed, since the last sleep can run past the end: 0.5 s of
  // processor time over 10 s is 0.05, and several busy threads can exceed 1.
  return (after - before) / (static_cast<double>(wall.elapsed()) / 1000.0);
}

int PlayerRig::ctl(const QStringList& command) {
  QProcess process;
  startCtl(process, command);
  const int result = ctlResult(process);
  ctlOutput_ = process.readAllStandardOutput();
  return result;
}

void PlayerRig::startCtl(QProcess& process, const QStringList& command) {
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.start(qEnvironmentVariable("KORVANTA_BIN_DIR") + "/korvanta-ctl",
                QStringList{"--broker", QString::fromStdString("127.0.0.1:" + std::to_string(broker_.port())), "--topic",
                            "korvanta/demo-001"} +
                    command);
}

int PlayerRig::ctlResult(QProcess& process) {
  if (!process.waitForFinished(20000)) return -1;
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QImage PlayerRig::screen() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }

QColor PlayerRig::screenPixel(int x, int y) {
  return QGuiApplication::primaryScreen()->grabWindow(0, x, y, 1, 1).toImage().pixelColor(0, 0);
}

bool PlayerRig::screenShows(int x, int y, const QColor& colour, int timeoutMs, int tolerance) {
  return DisplayWindow::waitUntil([&] { return nearColor(screen().pixelColor(x, y), colour, tolerance); }, timeoutMs);
}

std::vector<PlayerRig::PixelWatch> PlayerRig::watchPixels(const std::vector<QPoint>& points, int durationMs) {
  QRect area;
  // One rectangle around all points, so that each round takes one grab and compares pixels of the
  // same moment. Points (100, 50) and (300, 60) give 201 x 11 pixels from (100, 50), and the
  // second is read at (200, 10).
  for (const QPoint& point : points) area |= QRect(point, QSize(1, 1));
  std::vector<PixelWatch> watches(points.size());
  std::vector<QColor> last(points.size());
  std::vector<qint64> since(points.size(), 0);
  QElapsedTimer clock;
  clock.start();
  bool first = true;
  while (clock.elapsed() < durationMs) {
    const QImage shown =
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    const qint64 now = clock.elapsed();
    for (size_t i = 0; i < points.size(); ++i) {
      const QColor colour = shown.pixelColor(points[i] - area.topLeft());
      // Compared with the previous sample, not with the colour at the last change: a fade in steps
      // of at most 30 per channel counts as no change.
      if (!first && !nearColor(colour, last[i], 30)) {
        ++watches[i].changes;
        watches[i].longestMs = std::max(watches[i].longestMs, now - since[i]);
        since[i] = now;
      }
      last[i] = colour;
    }
    first = false;
    QCoreApplication::processEvents();  // the player's standard error keeps being read
  }
  // The stretch still open at the end counts too; a pixel that never changed gets about the whole
  // duration.
  for (size_t i = 0; i < points.size(); ++i) watches[i].longestMs = std::max(watches[i].longestMs, clock.elapsed() - since[i]);
  return watches;
}

}  // namespace korvanta::testing

#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/devserver_process.h"
#include "support/mosquitto_broker.h"

namespace korvanta::testing {

// The player as a screen runs it: a real `player` process on this X display, with a home of its
// own (temporary, XDG and runtime folders, its configuration), against a development server that
// names a real mosquitto broker, driven by korvanta-ctl as an operator drives it. What the screen
// shows is read from the X server, outside the player.
class PlayerRig {
 public:
  PlayerRig();
  ~PlayerRig();
  PlayerRig(const PlayerRig&) = delete;
  PlayerRig& operator=(const PlayerRig&) = delete;

  bool valid() const { return home_.isValid(); }
  QString homePath(const QString& relative) const { return home_.filePath(relative); }
  // The server's root folder, where its device.json and content files lie.
  QString serverRoot() const { return server_->rootPath(); }
  DevServerProcess& server() { return *server_; }
  MosquittoBroker& broker() { return broker_; }

  // Starts the broker and the server (with further server arguments) and writes the player's
  // configuration, pointed at the server, with `extraConfig` lines after it. False when either
  // did not come up.
  bool startServer(const QStringList& serverArguments = {}, const std::string& extraConfig = "");
  // Ends the server: nothing answers on its port any more.
  void stopServer() { server_.reset(); }

  // The device settings of the test device ("demo-001" on the topic korvanta/demo-001), whose
  // "urls" name `contentsFile` (a file below the server's root, written from `contents`: its
  // "contents" and "schedules"); `device` members are merged over the defaults.
  void serveContents(const nlohmann::ordered_json& contents, const nlohmann::ordered_json& device = nlohmann::ordered_json::object(),
                     const std::string& contentsFile = "contents/main.json");
  // A content of one always-active schedule on the main layer.
  static nlohmann::ordered_json alwaysShown(const nlohmann::ordered_json& content);
  // Writes a file below the server's root (making its folders).
  void writeServerFile(const QString& relative, const std::string& text);

  // The player's environment: `base` with its home's folders and configuration.
  QProcessEnvironment playerEnvironment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;
  static QString playerProgram() { return qEnvironmentVariable("KORVANTA_BIN_DIR") + "/player"; }
  // Starts the player; `console` is its console_log_level ("off" keeps standard error quiet).
  // Its standard error is kept (log()) and echoed to the test's.
  bool startPlayer(const QProcessEnvironment& extra = {});
  // SIGTERM, then SIGKILL after 5 s; nothing when it is not running.
  void stop();
  // SIGKILL at once.
  void kill();
  QProcess& player() { return player_; }
  // Everything the player wrote to standard error so far.
  QString log();
  // A memory figure of the running player from /proc (kB): "VmRSS", "VmHWM" (its peak); -1
  // when it cannot be read.
  int64_t memoryKb(const char* field) const;
  // Starts the peak ("VmHWM") again from the present resident size.
  bool resetPeakMemory() const;
  // The player's processor time so far (user and system, in seconds, from /proc); -1 when it
  // cannot be read.
  double cpuSeconds() const;
  // The player's processor time over the next `seconds` of wall time, as a share of one core
  // (0.01 is 1 %); -1 when it cannot be read.
  double cpuShareOver(int seconds);

  // korvanta-ctl against the player's topic; its exit code, or -1 when it did not end in 20 s.
  // The standard output of the last run is kept in ctlOutput().
  int ctl(const QStringList& command);
  void startCtl(QProcess& process, const QStringList& command);
  static int ctlResult(QProcess& process);
  const QByteArray& ctlOutput() const { return ctlOutput_; }

  // The whole X screen, as the people in front of it see it.
  static QImage screen();
  // One pixel of the X screen, read alone (quick enough to sample switches every few ms).
  static QColor screenPixel(int x, int y);
  // Whether the screen's pixel at (x, y) comes near `colour` within `timeoutMs`.
  static bool screenShows(int x, int y, const QColor& colour, int timeoutMs, int tolerance = 10);
  // What the screen's pixels at `points` did over `durationMs`, read as fast as the X server
  // answers: how often each changed colour, and the longest it kept one.
  struct PixelWatch {
    int changes = 0;
    qint64 longestMs = 0;
  };
  static std::vector<PixelWatch> watchPixels(const std::vector<QPoint>& points, int durationMs);

 private:
  QTemporaryDir home_;
  MosquittoBroker broker_;
  std::optional<DevServerProcess> server_{std::in_place};
  QProcess player_;
  QByteArray log_;
  QByteArray ctlOutput_;
};

}  // namespace korvanta::testing

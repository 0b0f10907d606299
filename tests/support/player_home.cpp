/*
 * Lays out a temporary folder tree with a configuration file and builds the process environment
 * that points a player at it. The constructor makes the folders that environment() later names.
 */
#include "support/player_home.h"

#include <QDir>
#include <QFile>

namespace korvanta::testing {

PlayerHome::PlayerHome() {
  if (!dir_.isValid()) return;
  for (const char* folder : {"tmp", "config", "data", "cache", "runtime"}) {
    if (!QDir(dir_.path()).mkpath(folder)) return;
  }
  // The XDG rules want the runtime folder open to its owner alone.
  QFile::setPermissions(dir_.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // Set last, so a failure in any step above leaves the home invalid.
  valid_ = writeConfig("console_log_level=off\n");
}

bool PlayerHome::writeConfig(const std::string& text) {
  QFile config(dir_.filePath("player.conf"));
  return config.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
         config.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
}

QProcessEnvironment PlayerHome::environment() const {
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("TMPDIR", dir_.filePath("tmp"));
  env.insert("XDG_CONFIG_HOME", dir_.filePath("config"));
  env.insert("XDG_DATA_HOME", dir_.filePath("data"));
  env.insert("XDG_CACHE_HOME", dir_.filePath("cache"));
  env.insert("XDG_RUNTIME_DIR", dir_.filePath("runtime"));
  env.insert("KORVANTA_CONFIG", dir_.filePath("player.conf"));
  // The copied system environment may carry these when the tests themselves run under systemd.
  for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"}) env.remove(name);
  return env;
}

}  // namespace korvanta::testing

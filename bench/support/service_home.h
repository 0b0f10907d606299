#pragma once

// What the benchmarks that run korvanta-service as a child process share.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <stdexcept>
#include <string>

namespace korvanta::bench {

inline void writeText(const QString& path, const std::string& text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.data(), qint64(text.size())) < 0) {
    throw std::runtime_error("cannot write " + path.toStdString());
  }
}

// A child process that is ended with this object.
class Child {
 public:
  ~Child() {
    if (process.state() == QProcess::NotRunning) return;
    process.kill();
    process.waitForFinished(5000);
  }
  void start(const QString& program, const QStringList& arguments) {
    process.start(program, arguments);
    if (!process.waitForStarted(5000)) throw std::runtime_error("cannot start " + program.toStdString());
  }
  QProcess process;
};

// A private home for korvanta-service in `folder`/home (configuration, data and temporary
// folders), its server list at 127.0.0.1:`serverPort`; returns the environment that names it.
inline QProcessEnvironment serviceHome(const QTemporaryDir& folder, int serverPort) {
  writeText(folder.filePath("home/player.conf"),
            "server_list_host = 127.0.0.1:" + std::to_string(serverPort) + "\nconsole_log_level = warning\n");
  QDir().mkpath(folder.filePath("home/tmp"));
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("KORVANTA_CONFIG", folder.filePath("home/player.conf"));
  env.insert("XDG_DATA_HOME", folder.filePath("home/data"));
  env.insert("XDG_CONFIG_HOME", folder.filePath("home/config"));
  env.insert("TMPDIR", folder.filePath("home/tmp"));
  return env;
}

}  // namespace korvanta::bench

#pragma once

// A mosquitto broker and korvanta-devserver as child processes of a benchmark.
#include <unistd.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/service_home.h"

namespace korvanta::bench {

inline int freePort() {
  QTcpServer server;
  if (!server.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("no free port on 127.0.0.1");
  return server.serverPort();
}

// mosquitto from PATH or /usr/sbin; empty when there is none.
inline QString findMosquitto() {
  const QString onPath = QStandardPaths::findExecutable("mosquitto");
  return onPath.isEmpty() ? QStandardPaths::findExecutable("mosquitto", {"/usr/sbin"}) : onPath;
}

// The programs such a benchmark runs: ours from `bin` (default: build/bin, beside the
// benchmarks' folder) and mosquitto.
struct Programs {
  QString bin = QCoreApplication::applicationDirPath() + "/..";
  QString mosquitto = findMosquitto();

  // Takes "--bin DIR" and "--mosquitto PATH"; false for any other option.
  bool take(const QString& name, const QString& value) {
    if (name == "--bin") {
      bin = value;
    } else if (name == "--mosquitto") {
      mosquitto = value;
    } else {
      return false;
    }
    return true;
  }
  void check() const {
    if (mosquitto.isEmpty()) throw std::runtime_error("mosquitto not found (scripts/deps installs it)");
  }
};

// The NAME VALUE pairs of a command line (program first); a name without a value is refused.
inline std::vector<std::pair<QString, QString>> optionPairs(const QStringList& arguments) {
  std::vector<std::pair<QString, QString>> pairs;
  for (qsizetype i = 1; i < arguments.size(); i += 2) {
    if (i + 1 >= arguments.size()) throw std::invalid_argument("missing value for " + arguments[i].toStdString());
    pairs.emplace_back(arguments[i], arguments[i + 1]);
  }
  return pairs;
}

// Whether something accepts connections on 127.0.0.1:`port` within `seconds`.
inline bool waitForListener(int port, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (socket.waitForConnected(200)) return true;
    QThread::msleep(20);
  }
  return false;
}

// Starts mosquitto on 127.0.0.1:`port` with its configuration and log in `folder`, and waits
// until it listens. It may be started again on the same port after a kill.
inline void startBroker(Child& broker, const QString& program, const QTemporaryDir& folder, int port) {
  // No limits on queued messages: a burst must not be thinned out by the broker.
  // Started as root, mosquitto would switch to a user that cannot write into this folder.
  writeText(folder.filePath("mosquitto.conf"),
            std::string(geteuid() == 0 ? "user root\n" : "") +
                "persistence false\nallow_anonymous true\nmax_queued_messages 0\nmax_inflight_messages 0\n"
                "log_dest file " + folder.filePath("mosquitto.log").toStdString() + "\nlistener " +
                std::to_string(port) + " 127.0.0.1\n");
  broker.process.setStandardErrorFile(folder.filePath("mosquitto.err"), QIODevice::Append);
  broker.start(program, {"-c", folder.filePath("mosquitto.conf")});
  if (waitForListener(port, 10)) return;
  throw std::runtime_error("mosquitto did not come up; see " + folder.filePath("mosquitto.err").toStdString());
}

// Starts korvanta-devserver of `bin` on a free port over `folder`/root with further `arguments`;
// returns its port.
inline int startDevServer(Child& server, const QString& bin, const QTemporaryDir& folder, const QStringList& arguments) {
  server.process.setStandardErrorFile(folder.filePath("devserver.log"));
  server.start(bin + "/korvanta-devserver", QStringList{"--port", "0", "--root", folder.filePath("root")} + arguments);
  if (!server.process.waitForReadyRead(5000)) throw std::runtime_error("korvanta-devserver said nothing");
  const auto match = QRegularExpression("127\\.0\\.0\\.1:(\\d+)").match(QString::fromUtf8(server.process.readLine()));
  if (!match.hasMatch()) throw std::runtime_error("korvanta-devserver named no port");
  return match.captured(1).toInt();
}

}  // namespace korvanta::bench

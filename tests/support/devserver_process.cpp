/*
 * Runs the development server as a child process and talks to it over three channels. Its standard
 * output tells start() the port, its standard error feeds the request log, and faults are set by
 * an HTTP POST. The addresses are of use only after start() has returned true, since the port is 0
 * until then.
 */
#include "support/devserver_process.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>

#include <memory>
#include <nlohmann/json.hpp>

#include "support/wait.h"

namespace korvanta::testing {

DevServerProcess::DevServerProcess() = default;

DevServerProcess::~DevServerProcess() {
  // Killed and waited for here, before the members are destroyed and the temporary root folder
  // goes with them.
  process_.kill();
  process_.waitForFinished(2000);
}

bool DevServerProcess::start(const QStringList& arguments) {
  // Port 0 lets the system pick a free port, so several servers can run side by side.
  process_.start(QString::fromLocal8Bit(qgetenv("KORVANTA_BIN_DIR")) + "/korvanta-devserver",
                 QStringList{"--port", "0", "--root", root_.path()} + arguments);
  if (!process_.waitForStarted(5000) || !process_.waitForReadyRead(5000)) return false;
  const auto match = QRegularExpression(":(\\d+)").match(QString::fromUtf8(process_.readLine()));
  port_ = match.hasMatch() ? match.captured(1).toInt() : 0;
  return port_ > 0;
}

void DevServerProcess::writeFile(const QString& name, const std::string& content) {
  QFile file(root_.filePath(name));
  QDir().mkpath(QFileInfo(file).absolutePath());
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(content.data(), qint64(content.size()));
}

void DevServerProcess::setFaults(const std::vector<std::string>& rules) {
  QNetworkAccessManager manager;
  // A proxy configured on the machine must not get in the way of a loopback request.
  manager.setProxy(QNetworkProxy::NoProxy);
  QNetworkRequest request(QUrl(QString::fromStdString(url("/_faults/"))));
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  // The rules travel as a JSON array of strings; an empty list is sent as [].
  const std::string body = nlohmann::json(rules).dump();
  std::unique_ptr<QNetworkReply> reply(manager.post(request, QByteArray::fromStdString(body)));
  if (!waitUntil([&] { return reply->isFinished(); })) {
    ADD_FAILURE() << "the development server did not answer POST /_faults/ " << body;
    return;
  }
  // Without an HTTP answer, as after a refused connection, the attribute is missing and reads as
  // 0, which fails the test below.
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status != 200) ADD_FAILURE() << "POST /_faults/ " << body << ": " << status << " " << reply->readAll().toStdString();
}

QStringList DevServerProcess::requests() {
  // Let the process object take in what the pipe holds by now.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // Reading drains the pipe, so the text is kept in log_ and each call returns the whole history,
  // not just the new lines.
  log_ += QString::fromUtf8(process_.readAllStandardError());
  QStringList lines;
  for (const auto& line : log_.split('\n', Qt::SkipEmptyParts)) {
    if (line.contains(" POST ") || line.contains(" GET ") || line.contains(" HEAD ")) lines << line;
  }
  return lines;
}

}  // namespace korvanta::testing

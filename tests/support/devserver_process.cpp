#include "support/devserver_process.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

namespace korvanta::testing {

DevServerProcess::DevServerProcess() = default;

DevServerProcess::~DevServerProcess() {
  process_.kill();
  process_.waitForFinished(2000);
}

bool DevServerProcess::start() {
  process_.start(QString::fromLocal8Bit(qgetenv("KORVANTA_BIN_DIR")) + "/korvanta-devserver",
                 {"--port", "0", "--root", root_.path()});
  if (!process_.waitForStarted(5000) || !process_.waitForReadyRead(5000)) return false;
  const auto match = QRegularExpression(":(\\d+)").match(QString::fromUtf8(process_.readLine()));
  port_ = match.hasMatch() ? match.captured(1).toInt() : 0;
  return port_ > 0;
}

void DevServerProcess::writeFile(const QString& name, const std::string& content) {
  QFile file(root_.filePath(name));
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(content.data(), qint64(content.size()));
}

QStringList DevServerProcess::requests() {
  // Let the process object take in what the pipe holds by now.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  log_ += QString::fromUtf8(process_.readAllStandardError());
  QStringList lines;
  for (const auto& line : log_.split('\n', Qt::SkipEmptyParts)) {
    if (line.contains(" POST ") || line.contains(" GET ") || line.contains(" HEAD ")) lines << line;
  }
  return lines;
}

}  // namespace korvanta::testing

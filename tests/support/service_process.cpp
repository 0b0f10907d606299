/*
 * Runs the service as a child process and talks to it in JSON lines over stdin and stdout. start()
 * writes the configuration and launches the binary; write() sends lines, and readUntil() collects
 * the arguments of "event" calls in events, which grows until the next start().
 */
#include "support/service_process.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

namespace korvanta::testing {

ServiceProcess::ServiceProcess() = default;

ServiceProcess::~ServiceProcess() {
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

bool ServiceProcess::start(const std::string& config, const QProcessEnvironment& overrides) {
  if (!home_.isValid()) return false;
  QFile file(home_.filePath("player.conf"));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  file.write(config.data(), qint64(config.size()));
  file.close();
  QDir(home_.path()).mkpath("tmp");
  // Events of an earlier run must not satisfy a wait in this one.
  events.clear();
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("KORVANTA_CONFIG", home_.filePath("player.conf"));
  env.insert("XDG_DATA_HOME", home_.filePath("data"));
  env.insert("XDG_CONFIG_HOME", home_.filePath("config"));
  env.insert("TMPDIR", home_.filePath("tmp"));
  // Inserted last, so an override wins over the private folders set above.
  for (const auto& name : overrides.keys()) env.insert(name, overrides.value(name));
  process_.setProcessEnvironment(env);
  process_.start(QString(qgetenv("KORVANTA_BIN_DIR")) + "/korvanta-service", {});
  return process_.waitForStarted(5000);
}

void ServiceProcess::write(const std::string& text) { process_.write(text.data(), static_cast<qint64>(text.size())); }

std::string ServiceProcess::eventLine(int type, bool processed, Json object) {
  return Json{{"call", "event"},
              {"arguments", {{"event", type}, {"object", object}, {"response", nullptr}, {"hadProcessed", processed}}}}
             .dump() +
         "\n";
}

const std::vector<ServiceProcess::Json>& ServiceProcess::readUntil(
    const std::function<bool(const std::vector<Json>&)>& done, int timeoutMs) {
  // The timeout starts again with each arrival, so it limits the silence between outputs, not the
  // whole wait. Events already collected can satisfy done without any reading.
  while (!done(events) && process_.waitForReadyRead(timeoutMs)) {
    // An incomplete line stays buffered until its rest arrives.
    while (process_.canReadLine()) {
      // stdout carries nothing but JSON lines; anything else fails the parse and the test.
      const Json message = Json::parse(process_.readLine().toStdString());
      if (message.value("call", "") == "event") events.push_back(message["arguments"]);
    }
  }
  return events;
}

bool ServiceProcess::has(const std::vector<Json>& events, int type, const char* message) {
  for (const auto& event : events) {
    // A null message matches any event of the type.
    if (event["event"] == type && (!message || event["object"]["message"] == message)) return true;
  }
  return false;
}

bool ServiceProcess::stop() {
  write("{\"call\":\"stopService\"}\n");
  return process_.waitForFinished(5000) && process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
}

}  // namespace korvanta::testing

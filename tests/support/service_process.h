#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvanta::testing {

// korvanta-service as a real process with a private home (configuration, data, temporary
// folder), its stdout read as the events it emits.
class ServiceProcess {
 public:
  using Json = nlohmann::ordered_json;

  ServiceProcess();
  ~ServiceProcess();

  // Starts it with `config` as the configuration file's text, `overrides` replacing variables
  // of its environment; false when it did not start.
  bool start(const std::string& config = "", const QProcessEnvironment& overrides = {});
  void write(const std::string& text);
  // The JSON line of an event for stdin.
  static std::string eventLine(int type, bool processed, Json object = nullptr);
  // Reads events until `done` holds for the events read so far or `timeoutMs` pass without one.
  const std::vector<Json>& readUntil(const std::function<bool(const std::vector<Json>&)>& done,
                                     int timeoutMs = 5000);
  static bool has(const std::vector<Json>& events, int type, const char* message = nullptr);
  // Asks it to stop; true when it ended with exit code 0.
  bool stop();
  QString path(const QString& relative) const { return home_.filePath(relative); }
  QProcess& process() { return process_; }

  std::vector<Json> events;

 private:
  QTemporaryDir home_;
  QProcess process_;
};

}  // namespace korvanta::testing

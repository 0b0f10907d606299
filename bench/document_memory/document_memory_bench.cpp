// Measures what a large content document costs korvanta-service in memory, the way a server
// delivers it: korvanta-devserver lists the document in the device settings, the service checks
// in, fetches the document, checks it against the stored list, merges it with the device
// schedules, stores the result as its payload and schedules it. Printed: the service's peak
// resident growth (VmHWM, reset through /proc/PID/clear_refs just before the check-in, less
// VmRSS at that moment) and its ratio to the size of the document (and device schedules).
//
//   document_memory [--schedules N] [--mb N] [--device] [--timeout S] [--bin DIR]
//
// Defaults: 50,000 schedules in a document of about 10 MB (MB = 2^20 bytes), the programs beside
// this program's folder (build/bin), 600 s for the whole run. --device moves the schedules from
// the document into the device settings of the check-in answer (the document then holds only
// the contents); the ratio is then taken to the size of both together.
//
// The document: one content per 100 schedules, each a layout of text sections (no media, so
// that no file download mixes in), padded so that the whole reaches the asked size. Most
// schedules have ended or not begun; one in 2,000 runs now, on layers that are all shown.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

#include "runtime/constants/enums.h"
#include "runtime/event.h"
#include "support/service_home.h"

using namespace korvanta;
using bench::Child;
using bench::writeText;

namespace {

constexpr qint64 kMB = 1024 * 1024;

struct Options {
  qint64 schedules = 50000;
  qint64 mb = 10;
  bool device = false;
  qint64 timeoutSeconds = 600;
  QString bin;
};

Options parseOptions(const QStringList& arguments) {
  Options options;
  options.bin = QCoreApplication::applicationDirPath() + "/..";
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& name = arguments[i];
    if (name == "--device") {
      options.device = true;
      continue;
    }
    if (i + 1 >= arguments.size()) throw std::invalid_argument("missing value for " + name.toStdString());
    const QString value = arguments[++i];
    if (name == "--bin") {
      options.bin = value;
      continue;
    }
    bool isNumber = false;
    const qint64 number = value.toLongLong(&isNumber);
    if (!isNumber || number <= 0) throw std::invalid_argument(name.toStdString() + " needs a positive number");
    if (name == "--schedules") {
      options.schedules = number;
    } else if (name == "--mb") {
      options.mb = number;
    } else if (name == "--timeout") {
      options.timeoutSeconds = number;
    } else {
      throw std::invalid_argument("unknown option " + name.toStdString());
    }
  }
  return options;
}

std::string numbered(const char* prefix, qint64 n) { return prefix + std::to_string(n); }

// Schedule i: one in 2,000 runs now (for ten years from 2020), the others ended in 2021 or
// begin in 2040, in the forms servers send.
Json schedules(qint64 count, qint64 contentCount) {
  Json list = Json::array();
  for (qint64 i = 0; i < count; ++i) {
    const bool running = i % 2000 == 0;
    const bool ended = !running && i % 2 == 0;
    Json schedule = {{"id", numbered("schedule-", i)},
                     {"content_id", numbered("content-", i % contentCount)},
                     {"start_time", running ? "2020-01-01T00:00:00Z" : ended ? "2021-03-01T08:00:00+02:00" : "2040-06-01"},
                     {"end_time", running ? "2030-01-01T00:00:00Z" : ended ? "2021-03-02T20:00:00+02:00" : "2040-06-02"},
                     {"layer", i % 3 == 0 ? Json(std::to_string(i % 20)) : Json(i % 20)},
                     {"layer_mode", 3}};
    if (i % 5 == 0) schedule["content_extras"] = {{"overlay_info", false}, {"ga_tracking", false}};
    list.push_back(std::move(schedule));
  }
  return list;
}

// `count` contents of text sections, each section's text `padding` characters long.
Json contents(qint64 count, size_t padding) {
  Json list = Json::array();
  for (qint64 i = 0; i < count; ++i) {
    const std::string id = numbered("content-", i);
    Json sections = Json::array();
    for (int s = 0; s < 4; ++s) {
      const std::string sectionId = id + "-section-" + std::to_string(s);
      sections.push_back({{"id", sectionId},
                          {"x", s % 2 * 960},
                          {"y", s / 2 * 540},
                          {"w", 960},
                          {"h", 540},
                          {"sources",
                           {{{"id", sectionId + "-text"},
                             {"type", "text"},
                             {"params",
                              {{"text", std::string(padding, 'x')},
                               {"fontcolor", "#ffffff"},
                               {"backgroundcolor", "#202020"},
                               {"size", 48.0},
                               {"duration", 8000}}}}}}});
    }
    list.push_back({{"id", id},
                    {"name", "Content " + std::to_string(i)},
                    {"modified_time", "2024-04-01T12:00:00Z"},
                    {"width", 1920},
                    {"height", 1080},
                    {"sections", std::move(sections)},
                    {"setting", {{"push_status", 5}, {"ga_tracking", false}}}});
  }
  return list;
}

// The contents, padded so that they and the schedules' text come to about `targetBytes`.
Json contentsFilling(qint64 count, size_t scheduleBytes, size_t targetBytes) {
  const size_t bare = contents(count, 0).dump().size();
  const size_t rest = targetBytes > scheduleBytes + bare ? targetBytes - scheduleBytes - bare : 0;
  return contents(count, rest / static_cast<size_t>(count * 4));
}

int startDevServer(Child& server, const QString& bin, const QString& root, const QString& log) {
  server.process.setStandardErrorFile(log);
  server.process.start(bin + "/korvanta-devserver", {"--port", "0", "--root", root});
  if (!server.process.waitForStarted(5000) || !server.process.waitForReadyRead(5000)) {
    throw std::runtime_error("korvanta-devserver did not start");
  }
  const auto match = QRegularExpression("127\\.0\\.0\\.1:(\\d+)").match(QString::fromUtf8(server.process.readLine()));
  if (!match.hasMatch()) throw std::runtime_error("korvanta-devserver named no port");
  return match.captured(1).toInt();
}

// korvanta-service with a private home; its standard output read as event lines.
class Service {
 public:
  Service(const QString& bin, const QTemporaryDir& folder, int serverPort) {
    child_.process.setProcessEnvironment(bench::serviceHome(folder, serverPort));
    child_.process.setStandardErrorFile(folder.filePath("service.err"));
    child_.start(bin + "/korvanta-service", {});
  }

  qint64 pid() const { return child_.process.processId(); }

  void sendEvent(EventType type, Json object = nullptr) {
    const Json line = {{"call", "event"}, {"arguments", Event(type, std::move(object)).toJson()}};
    child_.process.write(QByteArray::fromStdString(line.dump() + "\n"));
  }

  // Reads event lines until `done` accepts one; fails after `deadline`.
  void waitFor(const std::function<bool(EventType, const std::string&)>& done, const QElapsedTimer& clock,
               qint64 deadlineMs, const char* what) {
    while (clock.elapsed() < deadlineMs) {
      for (qsizetype end; (end = buffer_.indexOf('\n')) >= 0;) {
        const std::string line = buffer_.left(end).toStdString();
        buffer_.remove(0, end + 1);
        const auto type = typeOf(line);
        if (type && done(*type, line)) return;
      }
      if (child_.process.state() == QProcess::NotRunning) throw std::runtime_error("korvanta-service ended");
      child_.process.waitForReadyRead(200);
      buffer_ += child_.process.readAllStandardOutput();
    }
    throw std::runtime_error(std::string("timed out waiting for ") + what);
  }

  // Reads and drops output for `ms` milliseconds.
  void drain(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
      child_.process.waitForReadyRead(50);
      child_.process.readAllStandardOutput();
    }
    buffer_.clear();
  }

  void stop() {
    child_.process.write("{\"call\":\"stopService\"}\n");
    child_.process.waitForFinished(10000);
  }

 private:
  // The type of an event line, read from its start: {"call":"event","arguments":{"event":N,
  static std::optional<EventType> typeOf(const std::string& line) {
    static const std::string prefix = R"({"call":"event","arguments":{"event":)";
    if (line.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    return eventTypeFromIndex(std::atoll(line.c_str() + prefix.size()));
  }

  Child child_;
  QByteArray buffer_;
};

qint64 statusKb(qint64 pid, const char* field) {
  QFile status(QString("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read the service's memory figures");
  const auto match = QRegularExpression(QString("%1:\\s+(\\d+) kB").arg(field)).match(QString::fromUtf8(status.readAll()));
  if (!match.hasMatch()) throw std::runtime_error(std::string("no ") + field + " for the service");
  return match.captured(1).toLongLong();
}

// Sets the service's peak (VmHWM) back to its present resident size.
void resetPeak(qint64 pid) {
  QFile clearRefs(QString("/proc/%1/clear_refs").arg(pid));
  if (!clearRefs.open(QIODevice::WriteOnly) || clearRefs.write("5") != 1) {
    throw std::runtime_error("/proc/PID/clear_refs refused the reset of the service's peak");
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  try {
    const Options options = parseOptions(QCoreApplication::arguments());
    QTemporaryDir folder(QDir::tempPath() + "/korvanta-document-bench.XXXXXX");
    if (!folder.isValid()) throw std::runtime_error("cannot make a temporary folder");

    const qint64 contentCount = std::max<qint64>(1, options.schedules / 100);
    const Json scheduleList = schedules(options.schedules, contentCount);
    const size_t scheduleBytes = scheduleList.dump().size();
    Json document = {{"contents", contentsFilling(contentCount, scheduleBytes, size_t(options.mb * kMB))}};
    const Json deviceSchedules = options.device ? scheduleList : Json::array();
    if (!options.device) document["schedules"] = scheduleList;
    const std::string documentText = document.dump();
    document = nullptr;
    writeText(folder.filePath("root/contents/document.json"), documentText);

    Json device = {{"device_id", "bench-001"},     {"device_name", "Bench"}, {"check_in_interval", 86400000},
                   {"server_interval", 86400000}, {"schedules", Json::array()}, {"urls", Json::array()},
                   {"cloud_logging", false}};
    writeText(folder.filePath("root/device.json"), device.dump());
    Child server;
    const int port = startDevServer(server, options.bin, folder.filePath("root"), folder.filePath("devserver.log"));

    QElapsedTimer clock;
    clock.start();
    const qint64 deadline = options.timeoutSeconds * 1000;
    Service service(options.bin, folder, port);
    service.waitFor([](EventType type, const std::string&) { return type == EventType::ISOLATE_READY; }, clock,
                    deadline, "the service to be ready");
    service.sendEvent(EventType::NETWORK_CONNECTION, Json{{"type", 2}, {"connected", true}});
    // The first check-in (with no content) and what follows it settle before the measurement.
    service.waitFor([](EventType type, const std::string&) { return type == EventType::DEVICE_LOADED; }, clock,
                    deadline, "the first check-in");
    service.drain(3000);

    device["urls"] = Json::array({{{"url", "{{server}}/contents/document.json"}, {"ver", "1"}}});
    device["schedules"] = deviceSchedules;
    const std::string deviceText = device.dump();
    writeText(folder.filePath("root/device.json"), deviceText);
    const qint64 pid = service.pid();
    resetPeak(pid);
    const qint64 before = statusKb(pid, "VmRSS");
    const qint64 start = clock.elapsed();
    service.sendEvent(EventType::CHECK_IN);
    service.waitFor(
        [](EventType type, const std::string& line) {
          return type == EventType::CONTENT_READY && line.find(R"("actives":[])") == std::string::npos;
        },
        clock, deadline, "the document's contents to be shown");
    const double seconds = double(clock.elapsed() - start) / 1000;
    // The payload write and the rest of the work started on the way end meanwhile.
    service.drain(3000);
    const qint64 peak = statusKb(pid, "VmHWM");
    const qint64 after = statusKb(pid, "VmRSS");
    service.stop();

    const double measuredBytes = double(documentText.size() + (options.device ? deviceText.size() : 0));
    const double growthBytes = double(peak - before) * 1024;
    std::printf("%lld schedules %s: document %.1f MB%s\n", static_cast<long long>(options.schedules),
                options.device ? "in the device settings" : "in the document", double(documentText.size()) / kMB,
                options.device ? (", device settings " + std::to_string(deviceText.size() / kMB) + " MB").c_str() : "");
    std::printf("check-in to shown contents: %.1f s\n", seconds);
    std::printf("service resident memory: %lld MB before, peak %lld MB, %lld MB after\n",
                static_cast<long long>(before / 1024), static_cast<long long>(peak / 1024),
                static_cast<long long>(after / 1024));
    std::printf("peak resident growth: %.1f MB = %.1f times the %s (goal <= 12)\n", growthBytes / kMB,
                growthBytes / measuredBytes, options.device ? "document and device settings" : "document");
    return 0;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "document_memory: %s\n", failure.what());
    return 1;
  }
}

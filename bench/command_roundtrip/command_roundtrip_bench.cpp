// Measures the command channel end to end, as a server sees it: a mosquitto broker on
// 127.0.0.1, korvanta-devserver naming that broker in the device settings, and korvanta-service
// checking in with it and taking commands on "korvanta/<device_id>".
//  - The time from publishing a DEVICE_INFO command ("delay" 0) to its reply, less the fixed
//    500 ms hand-over of received messages, median over --commands round trips one after the
//    other.
//  - The service's resident memory (VmRSS) before and after --burst commands sent at once: as
//    that many messages (received ones within 500 ms of each other become one hand-over, so few
//    replies come), and as one message holding as many of them as fit in the service's largest
//    message (1 MiB, less 1 KiB) (each one replies), sent --rounds times, so that memory kept for
//    good (growing each round) stands apart from the allocator's high-water mark (reached once).
//  - One message of all --burst commands, when that is larger than the service takes: it must be
//    refused whole (no reply, a line in the service's log).
//
//   command_roundtrip [--commands N] [--burst N] [--rounds N] [--bin DIR] [--mosquitto PATH]
//
// Defaults: 200 round trips, bursts of 10,000, 3 rounds of the one-message burst, the programs
// beside this program's folder (build/bin), mosquitto from PATH or /usr/sbin.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mosquitto.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "broker_client.h"
#include "command_message.h"
#include "notifications/mqtt_connection.h"
#include "support/broker_and_server.h"
#include "support/service_home.h"

using korvanta::BrokerAddress;
using korvanta::bench::Child;
using korvanta::bench::freePort;
using korvanta::bench::startBroker;
using korvanta::bench::serviceHome;
using korvanta::bench::writeText;
using korvanta::ctl::BrokerClient;
using korvanta::ctl::commandMessage;
using Json = nlohmann::ordered_json;
using Steady = std::chrono::steady_clock;

namespace {

constexpr double kHandOverMs = 500;
const std::string kDeviceId = "bench-001";
const std::string kCommandTopic = "korvanta/" + kDeviceId;
const std::string kReplyTopic = "bench/replies";

struct Options {
  int commands = 200;
  int burst = 10000;
  int rounds = 3;
  korvanta::bench::Programs programs;
};

Options parseOptions(const QStringList& arguments) {
  Options options;
  for (const auto& [name, value] : korvanta::bench::optionPairs(arguments)) {
    if (options.programs.take(name, value)) continue;
    bool isNumber = true;
    if (name == "--commands") {
      options.commands = value.toInt(&isNumber);
    } else if (name == "--burst") {
      options.burst = value.toInt(&isNumber);
    } else if (name == "--rounds") {
      options.rounds = value.toInt(&isNumber);
    } else {
      throw std::invalid_argument("unknown option " + name.toStdString());
    }
    if (!isNumber || value.toInt() <= 0) throw std::invalid_argument(name.toStdString() + " needs a positive number");
  }
  options.programs.check();
  return options;
}

int startDevServer(Child& server, const QString& bin, const QTemporaryDir& folder, int brokerPort) {
  const Json device = {{"device_id", kDeviceId},      {"device_unique", "bench-unique-001"},
                       {"device_name", "Bench"},      {"check_in_interval", 86400000},
                       {"server_interval", 86400000}, {"schedules", Json::array()},
                       {"urls", Json::array()},       {"cloud_logging", false}};
  writeText(folder.filePath("root/device.json"), device.dump(2));
  return korvanta::bench::startDevServer(server, bin, folder, {"--broker", QString("127.0.0.1:%1").arg(brokerPort)});
}

void startService(Child& service, const QString& bin, const QTemporaryDir& folder, int serverPort) {
  service.process.setProcessEnvironment(serviceHome(folder, serverPort));
  // The events it prints are not needed here; unread, they would stall it.
  service.process.setStandardOutputFile(QProcess::nullDevice());
  service.process.setStandardErrorFile(folder.filePath("service.err"));
  service.start(bin + "/korvanta-service", {});
}

// kB of resident memory of a process.
long long residentKb(qint64 pid) {
  QFile status(QString("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read the service's memory figures");
  const auto match = QRegularExpression("VmRSS:\\s+(\\d+) kB").match(QString::fromUtf8(status.readAll()));
  if (!match.hasMatch()) throw std::runtime_error("no VmRSS for the service");
  return match.captured(1).toLongLong();
}

Json deviceInfo(int request) {
  return commandMessage("DEVICE_INFO", nullptr, Json{{"topic", kReplyTopic}, {"request", request}}, 0)[0];
}

Steady::time_point after(double seconds) {
  return Steady::now() + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds));
}

// Takes replies until `done` holds or `seconds` pass; returns the request numbers seen.
template <class Done>
std::set<int> collectReplies(BrokerClient& client, double seconds, Done done) {
  std::set<int> seen;
  const auto deadline = after(seconds);
  while (!done(seen)) {
    const auto message = client.next(deadline);
    if (!message) break;
    const auto reply = Json::parse(message->payload, nullptr, false);
    if (reply.is_object() && reply.value("request", Json()).is_number_integer()) seen.insert(reply["request"].get<int>());
  }
  return seen;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Lets the service finish what a burst started before its memory is read.
void settle(BrokerClient& client) { collectReplies(client, 2.0, [](const std::set<int>&) { return false; }); }

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  mosquitto_lib_init();
  try {
    const Options options = parseOptions(QCoreApplication::arguments());
    QTemporaryDir folder(QDir::tempPath() + "/korvanta-command-bench.XXXXXX");
    if (!folder.isValid()) throw std::runtime_error("cannot make a temporary folder");
    const int brokerPort = freePort();
    Child broker, server, service;
    startBroker(broker, options.programs.mosquitto, folder, brokerPort);
    const int serverPort = startDevServer(server, options.programs.bin, folder, brokerPort);
    startService(service, options.programs.bin, folder, serverPort);

    BrokerClient client;
    if (!client.connect(BrokerAddress{"127.0.0.1", brokerPort}, "", "", after(5)) ||
        !client.subscribe(kCommandTopic + "/status", after(5)) || !client.subscribe(kReplyTopic, after(5))) {
      throw std::runtime_error(client.error());
    }
    // The service has checked in and connected once its status is on the broker.
    const auto status = client.next(after(60));
    if (!status) {
      throw std::runtime_error("the service did not publish its status within 60 s; see " +
                               folder.filePath("service.err").toStdString());
    }
    std::printf("service (pid %lld) connected, status %s\n", static_cast<long long>(service.process.processId()),
                status->payload.c_str());

    std::vector<double> roundTrips;
    for (int i = 0; i < options.commands; ++i) {
      const auto sent = Steady::now();
      if (!client.publish(kCommandTopic, Json::array({deviceInfo(i)}).dump(), after(5))) {
        throw std::runtime_error(client.error());
      }
      const auto seen = collectReplies(client, 10, [i](const std::set<int>& seen) { return seen.count(i) != 0; });
      if (!seen.count(i)) throw std::runtime_error("no reply to command " + std::to_string(i) + " within 10 s");
      roundTrips.push_back(std::chrono::duration<double, std::milli>(Steady::now() - sent).count());
    }
    const double middle = median(roundTrips);
    std::printf("%d DEVICE_INFO round trips: median %.1f ms, min %.1f ms, max %.1f ms\n", options.commands, middle,
                *std::min_element(roundTrips.begin(), roundTrips.end()),
                *std::max_element(roundTrips.begin(), roundTrips.end()));
    std::printf("median less the 500 ms hand-over: %.1f ms (goal <= 20 ms)\n", middle - kHandOverMs);
    std::fflush(stdout);

    const qint64 pid = service.process.processId();
    const long long before = residentKb(pid);

    // A burst of messages, one command each.
    const int first = options.commands;
    const int last = first + options.burst - 1;
    const auto burstStart = Steady::now();
    for (int i = first; i <= last; ++i) {
      if (!client.publish(kCommandTopic, Json::array({deviceInfo(i)}).dump(), after(5))) {
        throw std::runtime_error(client.error());
      }
    }
    const double publishSeconds = std::chrono::duration<double>(Steady::now() - burstStart).count();
    const auto replies = collectReplies(client, 60, [last](const std::set<int>& seen) { return seen.count(last) != 0; });
    settle(client);
    const long long afterMessages = residentKb(pid);
    std::printf("%d messages of one command each, published in %.2f s: %zu replies%s\n", options.burst,
                publishSeconds, replies.size(), replies.count(last) ? " (the last one answered)" : ", the last unanswered");

    std::printf("service resident memory: %lld MB before, %lld MB after the messages: growth %.1f MB (goal < 16 MB)\n",
                before / 1024, afterMessages / 1024, (afterMessages - before) / 1024.0);
    std::fflush(stdout);

    // Bursts in one message, as large as the service takes.
    constexpr size_t kLargest = korvanta::MqttConnection::kMaxMessageBytes - 1024;
    int next = last + 1;
    for (int round = 1; round <= options.rounds; ++round) {
      Json commands = Json::array();
      size_t bytes = 2;  // the brackets
      for (int i = 0; i < options.burst; ++i) {
        Json command = deviceInfo(next + i);
        const size_t more = command.dump().size() + (commands.empty() ? 0 : 1);
        if (bytes + more > kLargest) break;
        bytes += more;
        commands.push_back(std::move(command));
      }
      const int count = static_cast<int>(commands.size());
      next += count;
      const auto start = Steady::now();
      if (!client.publish(kCommandTopic, commands.dump(), after(10))) throw std::runtime_error(client.error());
      const auto seen = collectReplies(client, 120, [&](const std::set<int>& seen) { return int(seen.size()) >= count; });
      const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
      settle(client);
      const long long now = residentKb(pid);
      std::printf("1 message of %d commands, %zu bytes (round %d): %zu replies in %.2f s (goal: all); resident %lld MB, "
                  "growth %.1f MB\n",
                  count, bytes, round, seen.size(), seconds, now / 1024, (now - before) / 1024.0);
      std::fflush(stdout);
    }

    // All the burst in one message: refused whole when over the limit.
    Json all = Json::array();
    for (int i = 0; i < options.burst; ++i) all.push_back(deviceInfo(next + i));
    const std::string payload = all.dump();
    if (payload.size() > size_t(korvanta::MqttConnection::kMaxMessageBytes)) {
      if (!client.publish(kCommandTopic, payload, after(10))) throw std::runtime_error(client.error());
      const auto seen = collectReplies(client, 5, [](const std::set<int>&) { return false; });
      QFile log(folder.filePath("service.err"));
      const bool logged = log.open(QIODevice::ReadOnly) && log.readAll().contains("bytes, more than the limit of");
      std::printf("1 message of %d commands, %zu bytes, over the %d-byte limit: %s, %zu replies (goal: refused, none)%s\n",
                  options.burst, payload.size(), korvanta::MqttConnection::kMaxMessageBytes,
                  logged ? "refused with a line in the service's log" : "no refusal in the service's log", seen.size(),
                  seen.empty() && logged ? "" : " NOT AS EXPECTED");
    }

    service.process.write("{\"call\":\"stopService\"}\n");
    service.process.waitForFinished(5000);
    mosquitto_lib_cleanup();
    return 0;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "command_roundtrip: %s\n", failure.what());
    return 1;
  }
}

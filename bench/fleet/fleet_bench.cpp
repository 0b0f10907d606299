// A fleet of headless players (korvanta-fleet) against korvanta-devserver and a mosquitto broker
// that is killed once all are connected and started again after an outage:
//  - the time from the broker's return until every player has published its retained status
//    again (goal: within 10 s);
//  - the most new connections the broker takes in any 100 ms after its return (goal: no more than
//    a fifth of the fleet);
//  - each player's memory that no other process shares (USS; goal: under 5 MB).
// The players reach the broker through a relay of this program, which timestamps each
// connection the broker accepts and each retained PUBLISH on a ".../status" topic a player sends.
//
//   fleet_bench [--players N] [--outage SECONDS] [--bin DIR] [--mosquitto PATH]
//
// Defaults: 50 players, 5 s, the programs beside this program's folder (build/bin), mosquitto
// from PATH or /usr/sbin.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/broker_and_server.h"

using korvanta::bench::Child;
using Json = nlohmann::ordered_json;

namespace {

struct Options {
  int players = 50;
  int outageSeconds = 5;
  korvanta::bench::Programs programs;
};

Options parseOptions(const QStringList& arguments) {
  Options options;
  for (const auto& [name, value] : korvanta::bench::optionPairs(arguments)) {
    if (options.programs.take(name, value)) continue;
    bool isNumber = false;
    const int number = value.toInt(&isNumber);
    if (name == "--players" && isNumber && number > 0) {
      options.players = number;
    } else if (name == "--outage" && isNumber && number >= 0) {
      options.outageSeconds = number;
    } else {
      throw std::invalid_argument("bad option " + name.toStdString() + " " + value.toStdString());
    }
  }
  options.programs.check();
  return options;
}

QElapsedTimer benchClock;

double nowMs() { return static_cast<double>(benchClock.nsecsElapsed()) / 1e6; }

// The topics of the retained PUBLISH packets at the start of `bytes`; what it took is removed.
std::vector<std::string> takeRetainedTopics(QByteArray& bytes) {
  std::vector<std::string> topics;
  while (bytes.size() >= 2) {
    qsizetype at = 1;
    qsizetype length = 0;
    int shift = 0;
    bool complete = false;
    while (at < bytes.size() && shift <= 21) {
      const auto digit = static_cast<uint8_t>(bytes[at++]);
      length |= static_cast<qsizetype>(digit & 0x7f) << shift;
      shift += 7;
      if (!(digit & 0x80)) {
        complete = true;
        break;
      }
    }
    if (!complete || bytes.size() < at + length) break;
    const auto first = static_cast<uint8_t>(bytes[0]);
    if ((first >> 4) == 3 && (first & 0x01) && length >= 2) {
      const int topicLength = (static_cast<uint8_t>(bytes[at]) << 8) | static_cast<uint8_t>(bytes[at + 1]);
      topics.push_back(bytes.mid(at + 2, topicLength).toStdString());
    }
    bytes.remove(0, at + length);
  }
  return topics;
}

// A TCP relay in front of the broker that notes when the broker accepts a connection and when a
// player's retained status goes through.
class Relay {
 public:
  explicit Relay(int brokerPort) : brokerPort_(brokerPort) {
    if (!server_.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("the relay cannot listen");
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) open(socket);
    });
  }
  int port() const { return server_.serverPort(); }

  std::vector<double> accepted;  // when the broker accepted each connection
  std::map<std::string, double> statuses;  // latest retained publish per status topic

 private:
  struct Pair {
    QTcpSocket* client;
    QTcpSocket* broker;
    QByteArray unparsed;
  };

  void open(QTcpSocket* client) {
    auto pair = std::make_shared<Pair>(Pair{client, new QTcpSocket(client), {}});
    QObject::connect(pair->broker, &QTcpSocket::connected, pair->broker, [this, pair] {
      accepted.push_back(nowMs());
      forward(*pair);
    });
    QObject::connect(client, &QTcpSocket::readyRead, client, [this, pair] { forward(*pair); });
    QObject::connect(pair->broker, &QTcpSocket::readyRead, pair->broker,
                     [pair] { pair->client->write(pair->broker->readAll()); });
    // Either side ending ends the other, as a direct connection would; a refused connection
    // to the broker is refused to the player.
    QObject::connect(pair->broker, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
    QObject::connect(pair->broker, &QTcpSocket::errorOccurred, client, [client] { client->abort(); });
    QObject::connect(client, &QTcpSocket::disconnected, client, [pair] {
      pair->broker->abort();
      pair->client->deleteLater();
    });
    pair->broker->connectToHost(QHostAddress::LocalHost, quint16(brokerPort_));
  }

  void forward(Pair& pair) {
    if (pair.broker->state() != QAbstractSocket::ConnectedState) return;
    const QByteArray bytes = pair.client->readAll();
    pair.unparsed += bytes;
    for (const auto& topic : takeRetainedTopics(pair.unparsed)) {
      if (topic.size() > 7 && topic.compare(topic.size() - 7, 7, "/status") == 0) statuses[topic] = nowMs();
    }
    pair.broker->write(bytes);
  }

  int brokerPort_;
  QTcpServer server_;
};

// Runs the event loop until `done` holds; false when `seconds` passed first.
bool spinUntil(const std::function<bool()>& done, double seconds) {
  const double deadline = nowMs() + seconds * 1000;
  while (!done()) {
    if (nowMs() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
  return true;
}

// The most of `times` within any `windowMs`.
size_t peakWithin(std::vector<double> times, double windowMs) {
  std::sort(times.begin(), times.end());
  size_t peak = 0;
  for (size_t i = 0, j = 0; i < times.size(); ++i) {
    while (times[i] - times[j] >= windowMs) ++j;
    peak = std::max(peak, i - j + 1);
  }
  return peak;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchClock.start();
  try {
    const Options options = parseOptions(QCoreApplication::arguments());
    QTemporaryDir folder(QDir::tempPath() + "/korvanta-fleet-bench.XXXXXX");
    if (!folder.isValid()) throw std::runtime_error("cannot make a temporary folder");
    const int brokerPort = korvanta::bench::freePort();
    Child broker, server, fleet;
    korvanta::bench::startBroker(broker, options.programs.mosquitto, folder, brokerPort);
    Relay relay(brokerPort);
    korvanta::bench::writeText(folder.filePath("root/device.json"),
                               Json{{"device_id", "fleet"},
                                    {"check_in_interval", 86400000},
                                    {"server_interval", 86400000},
                                    {"cloud_logging", false}}
                                   .dump());
    const int serverPort = korvanta::bench::startDevServer(
        server, options.programs.bin, folder, {"--broker", QString("127.0.0.1:%1").arg(relay.port()), "--per-player"});

    fleet.process.setStandardErrorFile(folder.filePath("fleet.err"));
    fleet.start(options.programs.bin + "/korvanta-fleet",
                {"--players", QString::number(options.players), "--server", QString("127.0.0.1:%1").arg(serverPort),
                 "--rate", "10", "--interval", "1", "--json", "--home", folder.filePath("players")});
    Json report;
    QByteArray pending;
    const auto readReports = [&] {
      pending += fleet.process.readAllStandardOutput();
      qsizetype end = 0;
      while ((end = pending.indexOf('\n')) >= 0) {
        Json line = Json::parse(pending.left(end).toStdString(), nullptr, false);
        pending.remove(0, end + 1);
        if (line.is_object() && line.contains("players")) report = std::move(line);
      }
    };
    const auto connected = [&] {
      readReports();
      if (!report.is_object()) return 0;
      return static_cast<int>(std::count_if(report["players"].begin(), report["players"].end(),
                                            [](const Json& player) { return player["state"] == "connected"; }));
    };
    if (!spinUntil([&] { return connected() == options.players; }, 60 + options.players)) {
      throw std::runtime_error("not all players connected; see " + folder.filePath("players").toStdString());
    }
    std::printf("%d players connected after %.1f s\n", options.players, nowMs() / 1000);
    // Start-up work done, the memory a player keeps.
    spinUntil([] { return false; }, 5);
    readReports();
    double uss = 0, rss = 0, ussMax = 0;
    for (const auto& player : report["players"]) {
      uss += player["uss_mb"].get<double>();
      rss += player["rss_mb"].get<double>();
      ussMax = std::max(ussMax, player["uss_mb"].get<double>());
    }

    broker.process.kill();
    broker.process.waitForFinished(5000);
    const double killedAt = nowMs();
    spinUntil([] { return false; }, options.outageSeconds);
    korvanta::bench::startBroker(broker, options.programs.mosquitto, folder, brokerPort);
    const double backAt = nowMs();
    std::printf("broker killed, back after %.1f s\n", (backAt - killedAt) / 1000);

    const auto republished = [&] {
      return std::count_if(relay.statuses.begin(), relay.statuses.end(),
                           [&](const auto& entry) { return entry.second > backAt; });
    };
    const bool allBack = spinUntil([&] { return republished() == options.players; }, 90);
    double lastStatus = backAt;
    double firstStatus = 1e300;
    for (const auto& [topic, at] : relay.statuses) {
      if (at <= backAt) continue;
      lastStatus = std::max(lastStatus, at);
      firstStatus = std::min(firstStatus, at);
    }
    std::vector<double> newConnections;
    for (const double at : relay.accepted) {
      if (at > backAt) newConnections.push_back(at);
    }
    const size_t peak = peakWithin(newConnections, 100);

    std::printf("statuses republished: %ld of %d, the first %.2f s and the last %.2f s after the broker's return "
                "(goal: all within 10 s)\n",
                static_cast<long>(republished()), options.players, (firstStatus - backAt) / 1000,
                (lastStatus - backAt) / 1000);
    std::printf("new connections after the return: %zu, at most %zu in any 100 ms (goal: at most %d, a fifth of "
                "the fleet)\n",
                newConnections.size(), peak, options.players / 5);
    std::printf("memory per player: USS %.2f MB (largest %.2f MB; goal: under 5 MB), RSS %.1f MB\n",
                uss / options.players, ussMax, rss / options.players);

    fleet.process.terminate();
    fleet.process.waitForFinished(30000);
    return allBack ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fleet_bench: %s\n", error.what());
    return 1;
  }
}

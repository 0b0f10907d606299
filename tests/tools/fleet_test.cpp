// korvanta-fleet as operators run it: real players against the development server and a real
// broker, each reachable on a topic of its own; and the readers of what a process costs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "support/devserver_process.h"
#include "support/mosquitto_broker.h"
#include "support/wait.h"
#include "tools/fleet/process_usage.h"

namespace {

using Json = nlohmann::ordered_json;
using korvanta::testing::waitUntil;

// KORVANTA_BIN_DIR must name the folder of the built programs. Unset, qgetenv gives an empty array
// and the path becomes "/korvanta-fleet", which will not start.
QString program(const char* name) { return QString::fromLocal8Bit(qgetenv("KORVANTA_BIN_DIR")) + "/" + name; }

TEST(FleetUsage, ReadsMemoryAndProcessorTimeOfProcFiles) {
  const std::string rollup =
      "55d0c0a4e000-7ffd6b5f4000 ---p 00000000 00:00 0                          [rollup]\n"
      "Rss:               23040 kB\nPss:                8000 kB\nShared_Clean:      19968 kB\n"
      "Shared_Dirty:          0 kB\nPrivate_Clean:       512 kB\nPrivate_Dirty:      2560 kB\n";
  // Private memory is the sum of the clean and dirty private lines, 512 + 2560 = 3072 kB; the
  // shared lines and Pss must stay out of it.
  const auto parsed = korvanta::fleet::parseSmapsRollup(rollup);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->rssKb, 23040);
  EXPECT_EQ(parsed->privateKb, 3072);
  // Text without an Rss line gives no result, rather than a usage of zero.
  EXPECT_FALSE(korvanta::fleet::parseSmapsRollup("Pss: 8000 kB\n"));

  // The expected ticks are user plus system time, fields 14 and 15 of a stat line: 17 + 5 = 22.
  // The line cut short ends after the 17, so with system time absent the whole result is empty,
  // not a partial sum.
  const struct {
    const char* name;
    std::string line;
    std::optional<long long> ticks;
  } cases[] = {
      {"plain", "4242 (korvanta-servic) S 1 4242 4242 0 -1 4194560 900 0 0 0 17 5 0 0 20 0 3 0", 22},
      // A name may hold spaces and parentheses: the fields count from the last one.
      {"odd name", "4242 (a) b (c) S 1 4242 4242 0 -1 4194560 900 0 0 0 17 5 0 0 20 0 3 0", 22},
      {"cut short", "4242 (x) S 1 4242 4242 0 -1 4194560 900 0 0 0 17", std::nullopt},
      {"not numbers", "4242 (x) S 1 4242 4242 0 -1 4194560 900 0 0 0 u s 0 0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(korvanta::fleet::parseStatTicks(c.line), c.ticks) << c.name;

  // The test process measures itself, so the live reader runs against real /proc files. Exact
  // sizes vary from run to run; what holds is that unique memory is a part of resident memory.
  const auto self = korvanta::fleet::processUsage(static_cast<pid_t>(QCoreApplication::applicationPid()));
  ASSERT_TRUE(self);
  EXPECT_GT(self->rssMb, 1);
  EXPECT_GT(self->ussMb, 0);
  EXPECT_LE(self->ussMb, self->rssMb);
}

// The broker starts first because the server is given its port, and the server before the fleet,
// which is given its address. Ids gathered from the fleet's JSON reports then drive the later
// steps: a query through each topic, and the count of statuses and disconnects at shutdown.
TEST(Fleet, TwentyPlayersEachAnswerOnTheirOwnTopic) {
  constexpr int kPlayers = 20;
  korvanta::testing::MosquittoBroker broker;
  ASSERT_TRUE(broker.start());
  korvanta::testing::DevServerProcess server;
  server.writeFile("device.json", Json{{"device_id", "fleet"}, {"check_in_interval", 600000}}.dump());
  ASSERT_TRUE(server.start({"--broker", QString("127.0.0.1:%1").arg(broker.port()), "--per-player"}));

  QTemporaryDir home;
  QProcess fleet;
  // Errors go straight to the test's own output, which leaves standard output to the JSON reports
  // alone.
  fleet.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  fleet.start(program("korvanta-fleet"),
              {"--players", QString::number(kPlayers), "--server", QString::fromStdString(server.hostAndPort()),
               "--rate", "10", "--interval", "1", "--json", "--home", home.path()});
  // The latest report of each player.
  std::map<int, Json> players;
  QByteArray pending;
  // Output arrives in arbitrary chunks, so an unfinished line waits in pending until its newline
  // comes. Lines that are not JSON parse to a discarded value instead of throwing, and are
  // skipped. Newer reports overwrite older ones, so a player that drops out again makes this
  // false.
  const auto allConnected = [&] {
    pending += fleet.readAllStandardOutput();
    qsizetype end = 0;
    while ((end = pending.indexOf('\n')) >= 0) {
      const Json report = Json::parse(pending.left(end).toStdString(), nullptr, false);
      pending.remove(0, end + 1);
      if (!report.is_object() || !report.contains("players")) continue;
      for (const auto& player : report["players"]) players[player["player"].get<int>()] = player;
    }
    if (players.size() != kPlayers) return false;
    for (const auto& [number, player] : players) {
      if (player["state"] != "connected") return false;
    }
    return true;
  };
  ASSERT_TRUE(waitUntil(allConnected, 60000)) << Json(players).dump();

  // A set drops duplicates, so two players sharing an id would leave fewer than twenty entries.
  std::set<std::string> ids;
  for (const auto& [number, player] : players) {
    const std::string id = player["device_id"].get<std::string>();
    ids.insert(id);
    EXPECT_EQ(id.rfind("fleet-", 0), 0u) << id;
    EXPECT_GT(player["rss_mb"].get<double>(), 1) << id;
    EXPECT_GT(player["uss_mb"].get<double>(), 0) << id;
    EXPECT_LE(player["uss_mb"].get<double>(), player["rss_mb"].get<double>()) << id;
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(kPlayers));

  for (const auto& id : ids) {
    QProcess ctl;
    ctl.start(program("korvanta-ctl"),
              {"--broker", QString("127.0.0.1:%1").arg(broker.port()), "--topic", QString::fromStdString("korvanta/" + id),
               "info", "setting"});
    // A program that could not start is NotRunning too; the check of its output below catches that
    // case.
    ASSERT_TRUE(waitUntil([&] { return ctl.state() == QProcess::NotRunning; }, 20000)) << id;
    const std::string out = ctl.readAllStandardOutput().toStdString();
    EXPECT_EQ(ctl.exitCode(), 0) << id << ": " << ctl.readAllStandardError().toStdString();
    // The closing quote is part of the search, so an id that merely begins with this one does not
    // match.
    EXPECT_NE(out.find("\"device_id\": \"" + id + "\""), std::string::npos) << id << ": " << out;
  }

  // An interrupt stops every player cleanly: no last will ("0") reaches the broker.
  korvanta::testing::MqttProbe probe(broker.port());
  ASSERT_TRUE(probe.subscribe("korvanta/+/status"));
  const auto statuses = [&] {
    std::vector<korvanta::testing::MqttProbe::Message> all;
    for (const auto& id : ids) {
      for (auto& message : probe.received("korvanta/" + id + "/status")) all.push_back(std::move(message));
    }
    return all;
  };
  // Statuses must have arrived before the fleet is stopped, so that the final check has messages
  // to look at.
  ASSERT_TRUE(probe.waitUntil([&] { return statuses().size() == kPlayers; }));
  // Clients that came and went earlier, such as korvanta-ctl, may have logged disconnects already;
  // only the growth after this point counts. The probe stays connected, so it adds none.
  const size_t disconnects = broker.logLines("Received DISCONNECT from").size();
  fleet.terminate();
  ASSERT_TRUE(probe.waitUntil([&] { return fleet.state() == QProcess::NotRunning; }, 20000));
  // On Unix terminate() sends SIGTERM, so the fleet has to handle the signal and exit by itself to
  // return this code.
  EXPECT_EQ(fleet.exitCode(), 130);
  EXPECT_EQ(broker.logLines("Received DISCONNECT from").size(), disconnects + kPlayers) << broker.log();
  // The condition never holds, so this spends the full 500 giving a late last will time to arrive;
  // without it the loop below could pass too early.
  probe.waitUntil([] { return false; }, 500);
  for (const auto& status : statuses()) EXPECT_NE(status.payload, "0") << status.topic;
}

}  // namespace

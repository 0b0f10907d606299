// korvanta-service with its command channel on a real broker: commands in, replies and the
// status out, the last will when the process dies.
#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>

#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "notifications/mqtt_test_support.h"
#include "runtime/constants/enums.h"
#include "support/devserver_process.h"
#include "support/mosquitto_broker.h"
#include "support/service_process.h"

namespace korvanta {
namespace {

using testing::MosquittoBroker;
using testing::MqttProbe;
using testing::ServiceProcess;
using Json = ServiceProcess::Json;

constexpr const char* kCommands = "korvanta/e2e";
constexpr const char* kStatus = "korvanta/e2e/status";

int index(EventType type) { return eventTypeIndex(type); }

class CommandChannelService : public ::testing::Test {
 protected:
  CommandChannelService() : broker(MosquittoBroker::Options{true, {{"player", "Pässword-1"}}}) {}

  // The device document the server hands out: the broker's address and login.
  Json device() const {
    return Json{{"device_id", "e2e"},
                {"check_in_interval", 600000},
                {"notification",
                 {{"host", "127.0.0.1"},
                  {"port", broker.port()},
                  {"subscribes", {kCommands}},
                  {"user", "player"},
                  {"password", testing::encipher("Pässword-1")},
                  {"encrypted", true}}}};
  }

  void SetUp() override {
    ASSERT_TRUE(broker.start());
    server.writeFile("device.json", device().dump());
    ASSERT_TRUE(server.start());
    probe.emplace(broker.port());
  }

  // Starts the service, tells it the network is up, and waits until the channel has
  // subscribed its topic (for the `run`-th time since the broker started).
  void start(size_t run = 1) {
    ASSERT_TRUE(probe->subscribe(kStatus));
    ASSERT_TRUE(service.start("server_list_host = " + server.hostAndPort() + "\naes_key = " + testing::kAesKey +
                              "\naes_iv = " + testing::kAesIv + "\n"));
    service.readUntil([](const auto& events) { return ServiceProcess::has(events, index(EventType::ISOLATE_READY)); });
    service.write(
        ServiceProcess::eventLine(index(EventType::NETWORK_CONNECTION), false, Json{{"type", 2}, {"connected", true}}));
    ASSERT_TRUE(broker.waitForLog(std::string("\t") + kCommands + " (QoS 0)", 20000, run)) << broker.log();
  }

  // The objects of the TOAST events seen since event `from`.
  std::vector<Json> toastsSince(size_t from) const {
    std::vector<Json> found;
    for (size_t i = from; i < service.events.size(); ++i) {
      if (service.events[i]["event"] == index(EventType::TOAST)) found.push_back(service.events[i]["object"]);
    }
    return found;
  }

  // Whether an error was logged whose message starts with `start`.
  bool loggedError(const std::string& start) const {
    for (const auto& event : service.events) {
      if (event["event"] != index(EventType::LOGGING) || !event["object"]["message"].is_string()) continue;
      if (event["object"]["message"].get<std::string>().rfind(start, 0) == 0) return true;
    }
    return false;
  }

  // A command message asking for one TOAST of `text`, padded with spaces to `size` bytes.
  static std::string toastCommand(const std::string& text, size_t size = 0) {
    std::string message = R"([{"type":"EVENT","event":"TOAST","data":)" + Json(text).dump() + R"(,"delay":0}])";
    if (message.size() < size) message.append(size - message.size(), ' ');
    return message;
  }

  MosquittoBroker broker;
  testing::DevServerProcess server;
  std::optional<MqttProbe> probe;
  ServiceProcess service;
};

TEST_F(CommandChannelService, CommandsAreAnsweredOverTheBroker) {
  start();
  // Logged in with the deciphered password (a wrong one is refused), over protocol 3.1.
  const auto logins = broker.logLines("(p1, c1, k20, u'player')");
  ASSERT_EQ(logins.size(), 1u) << broker.log();
  // A fresh player's first connect, from its empty stored settings, fails; the status it
  // publishes once connected is still the starting one.
  auto status = probe->next(kStatus, 10000);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->payload, "4");

  const size_t before = service.events.size();
  ASSERT_TRUE(probe->subscribe("replies/#"));
  ASSERT_TRUE(probe->publish(kCommands,
                             R"([{"type":"event","event":"device_info","data":"setting",)"
                             R"("response":{"topic":"replies/e2e","request":"r-1"}},)"
                             R"({"type":"EVENT","event":"TOAST","data":"Grüße ✓","delay":0}])",
                             1));
  auto reply = probe->next("replies/e2e", 10000);
  ASSERT_TRUE(reply);
  const Json answer = Json::parse(reply->payload);
  EXPECT_EQ(answer["request"], "r-1");
  EXPECT_EQ(answer["type"], "setting");
  EXPECT_EQ(answer["data"]["device_id"], "e2e");
  EXPECT_EQ(reply->payload.find("Pässword"), std::string::npos);

  service.readUntil([&](const auto&) { return !toastsSince(before).empty(); }, 10000);
  EXPECT_EQ(toastsSince(before), std::vector<Json>{"Grüße ✓"});

  // A disposed service says goodbye: the broker keeps the last status, not the will.
  service.write(ServiceProcess::eventLine(index(EventType::ISOLATE_DISPOSE), false, nullptr));
  ASSERT_TRUE(broker.waitForLog("Received DISCONNECT from", 10000)) << broker.log();
  ASSERT_TRUE(service.stop());
  MqttProbe late(broker.port(), "late");
  ASSERT_TRUE(late.subscribe(kStatus));
  auto kept = late.next(kStatus);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->payload, "4");
  EXPECT_EQ(probe->received(kStatus).size(), 1u);
}

TEST_F(CommandChannelService, ADeliberateStopSaysGoodbyeInsteadOfLeavingTheLastWill) {
  struct Case {
    const char* name;
    std::function<void(ServiceProcess&)> stop;
  };
  const std::vector<Case> cases = {
      {"stopService", [](ServiceProcess& service) { service.write("{\"call\":\"stopService\"}\n"); }},
      {"end of input", [](ServiceProcess& service) { service.process().closeWriteChannel(); }},
      {"SIGTERM", [](ServiceProcess& service) { service.process().terminate(); }},
      {"SIGINT", [](ServiceProcess& service) { ::kill(static_cast<pid_t>(service.process().processId()), SIGINT); }},
  };
  for (size_t run = 1; run <= cases.size(); ++run) {
    const auto& item = cases[run - 1];
    SCOPED_TRACE(item.name);
    start(run);
    auto status = probe->next(kStatus, 10000);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->payload, "4");

    QElapsedTimer took;
    took.start();
    item.stop(service);
    ASSERT_TRUE(service.process().waitForFinished(10000));
    std::cout << item.name << ": the service ended " << took.elapsed() << " ms after it\n";
    EXPECT_LT(took.elapsed(), 5000);
    EXPECT_EQ(service.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service.process().exitCode(), 0);
    EXPECT_TRUE(broker.waitForLog("Received DISCONNECT from", 5000, run)) << broker.log();
    // A will would follow the lost connection at once.
    probe->waitUntil([] { return false; }, 1000);
    for (const auto& message : probe->received(kStatus)) EXPECT_NE(message.payload, "0");
  }
}

TEST_F(CommandChannelService, LastWillWhenTheProcessDies) {
  start();
  ASSERT_TRUE(probe->next(kStatus, 10000));
  service.process().kill();
  service.process().waitForFinished(5000);
  auto will = probe->next(kStatus, 10000);
  ASSERT_TRUE(will) << broker.log();
  EXPECT_EQ(will->payload, "0");
  EXPECT_EQ(will->qos, 1);
  EXPECT_TRUE(broker.logLines("Received DISCONNECT from").empty());
}

// A command nested 50,000 levels deep, kept by the broker: every start reads it again. It is
// refused like any invalid command, and the service goes on taking commands and stops cleanly.
TEST_F(CommandChannelService, DeepRetainedCommandIsRefusedOnEveryStart) {
  const std::string deep = std::string(50000, '[') + std::string(50000, ']');
  ASSERT_TRUE(probe->publish(kCommands, R"([{"type":"EVENT","event":"TOAST","data":)" + deep + "}]", 1, true));
  for (size_t run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    start(run);
    service.readUntil([&](const auto&) { return loggedError("Notification Payload invalid"); }, 20000);
    ASSERT_TRUE(loggedError("Notification Payload invalid"));
    const std::string alive = "alive " + std::to_string(run);
    ASSERT_TRUE(probe->publish(kCommands, toastCommand(alive), 1));
    service.readUntil([&](const auto&) { return !toastsSince(0).empty(); }, 10000);
    EXPECT_EQ(toastsSince(0), std::vector<Json>{alive});
    ASSERT_TRUE(service.stop()) << service.process().readAllStandardError().toStdString();
  }
}

TEST_F(CommandChannelService, AStartWithAReachableBrokerLogsNoErrorLine) {
  start();
  ASSERT_TRUE(probe->next(kStatus, 10000));
  // The first check-in's answer is taken in by now; a moment more for anything it starts.
  service.readUntil([](const auto&) { return false; }, 2000);
  ASSERT_TRUE(service.stop());
  const QStringList lines = QString::fromUtf8(service.process().readAllStandardError()).split('\n', Qt::SkipEmptyParts);
  ASSERT_FALSE(lines.isEmpty());
  // The first line names the settings read, then who the device is.
  EXPECT_EQ(lines[0].toStdString(), "korvanta: configuration read from " + service.path("player.conf").toStdString());
  EXPECT_FALSE(lines.filter(" korvanta INFO: device serialNumber ").isEmpty()) << lines.join('\n').toStdString();
  EXPECT_FALSE(lines.filter(" korvanta INFO: device id e2e").isEmpty()) << lines.join('\n').toStdString();
  for (const auto& line : lines) {
    EXPECT_FALSE(line.contains(" ERROR:") || line.contains("Lookup error") || line.contains("connection failed"))
        << line.toStdString();
  }
  for (const auto& event : service.events) {
    if (event["event"] == index(EventType::LOGGING)) {
      EXPECT_LT(event["object"]["level"], 6) << event.dump();
    }
  }
}

// The command channel loses what is sent while it is down: the reconnection checks in once.
TEST_F(CommandChannelService, AChangeMadeWhileTheBrokerIsDownArrivesAfterItReturns) {
  start();
  ASSERT_TRUE(probe->next(kStatus, 10000));
  const auto checkIns = [&] { return server.requests().filter("POST /check-in/").size(); };
  const auto before = checkIns();
  broker.kill();
  Json during = device();
  during["screen_title"] = "changed during the outage";
  server.writeFile("device.json", during.dump());
  service.readUntil([](const auto&) { return false; }, 3000);
  ASSERT_TRUE(broker.start());
  QElapsedTimer since;
  since.start();
  const auto changed = [](const std::vector<Json>& events) {
    for (const auto& event : events) {
      if (event["event"] == index(EventType::DEVICE_CHANGED) &&
          event["object"]["settings"].value("screen_title", "") == "changed during the outage") {
        return true;
      }
    }
    return false;
  };
  // The reconnection backoff's step (up to 8 s after about 10 s away) and up to 10 s of spread.
  service.readUntil(changed, 30000);
  ASSERT_TRUE(changed(service.events)) << broker.log();
  std::cout << "the change arrived " << since.elapsed() << " ms after the broker returned\n";
  EXPECT_EQ(checkIns(), before + 1);
  ASSERT_TRUE(service.stop());
}

TEST_F(CommandChannelService, MessagesOverOneMegabyteAreRefusedUncopied) {
  const size_t limit = 1024 * 1024;
  start();
  ASSERT_TRUE(probe->publish(kCommands, toastCommand("one byte over", limit + 1), 1));
  const std::string refusal =
      "MQTT message on korvanta/e2e refused: 1048577 bytes, more than the limit of 1048576 bytes";
  service.readUntil([&](const auto&) { return loggedError(refusal); }, 10000);
  ASSERT_TRUE(loggedError(refusal));
  // Messages within the hand-over time replace each other, so the next one waits for the refusal.
  ASSERT_TRUE(probe->publish(kCommands, toastCommand("at the limit", limit), 1));
  service.readUntil([&](const auto&) { return !toastsSince(0).empty(); }, 10000);
  EXPECT_EQ(toastsSince(0), std::vector<Json>{"at the limit"});
  ASSERT_TRUE(service.stop());
}

}  // namespace
}  // namespace korvanta

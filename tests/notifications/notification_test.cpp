// The command channel: command messages to events, the status number, replies, and the
// channel's own reconnection triggers, against a real mosquitto broker.
#include "notifications/notification.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "notifications/mqtt_test_support.h"
#include "notifications/notification_mqtt.h"
#include "services/device.h"
#include "runtime/task.h"
#include "support/mosquitto_broker.h"
#include "support/run_task.h"
#include "support/virtual_side.h"
#include "support/wait.h"

namespace korvanta {
namespace {

using testing::hasLog;
using testing::MosquittoBroker;
using testing::MqttProbe;
using testing::runTask;
using testing::VirtualSide;
using testing::waitUntil;

// settings() subscribes to this topic alone. With no "status-topic" in the settings, the status
// goes to the subscribed topic with "/status" added, which is why the two constants must change
// together.
constexpr const char* kCommands = "players/dev-1";
constexpr const char* kStatus = "players/dev-1/status";

// What left the side apart from log records: type and virtual time.
std::vector<std::pair<EventType, int64_t>> events(const VirtualSide& side) {
  std::vector<std::pair<EventType, int64_t>> result;
  for (const auto& item : side.sender().sent) {
    if (item.event->type() != EventType::LOGGING) result.emplace_back(item.event->type(), item.atMs);
  }
  return result;
}

// Each row runs against a side of its own, so virtual time starts afresh and no pending event
// leaks into the next row. Rows compare the complete list of events sent, so an extra event fails
// a row just as a lost one does.
TEST(CommandPayload, CommandsBecomeEventsOfTheirDelay) {
  using E = EventType;
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::pair<EventType, int64_t>> sent;
    // Fragments looked for inside the log, not whole lines. An empty list is a check too: nothing
    // containing "Notification Payload" may be logged for that row.
    std::vector<std::string> logs;
  };
  // A command without a delay is sent after 200 ms, and a delay given as the string "50" counts as
  // 50. In the nesting rows the outer array and the command object already use two levels, so 510
  // inner arrays make 512 and are accepted, while 511 make 513 and the whole payload is refused. A
  // bad element keeps the commands before it and drops those after it, whereas an unknown name
  // costs only its own command.
  const std::vector<Case> cases = {
      {"names and type in any case, default delay",
       R"([{"type":"event","event":"check_in"}])",
       {{E::CHECK_IN, 200}},
       {"Notification Event CHECK_IN"}},
      {"delay 0 sends at once", R"([{"type":"Event","event":"Hide_Info","delay":0}])", {{E::HIDE_INFO, 0}}, {}},
      {"in array order, each with its delay",
       R"([{"type":"EVENT","event":"SHOW_INFO","delay":900},{"type":"EVENT","event":"CHECK_IN","delay":"50"}])",
       {{E::CHECK_IN, 50}, {E::SHOW_INFO, 900}},
       {}},
      {"an object instead of an array",
       R"({"type":"EVENT","event":"CHECK_IN"})",
       {},
       {R"(Notification Payload invalid {"type":"EVENT","event":"CHECK_IN"} (not a JSON array))"}},
      {"not JSON", "check in please", {}, {"Notification Payload invalid check in please ([json.exception.parse_error"}},
      {"an element that is no object stops the rest",
       R"([{"type":"EVENT","event":"CHECK_IN","delay":0},7,{"type":"EVENT","event":"HIDE_INFO","delay":0}])",
       {{E::CHECK_IN, 0}},
       {R"(7,{"type":"EVENT","event":"HIDE_INFO","delay":0}] (a command is not a JSON object))"}},
      {"unknown name is skipped",
       R"([{"type":"EVENT","event":"Reboot_Now"},{"type":"EVENT","event":"HIDE_INFO","delay":0}])",
       {{E::HIDE_INFO, 0}},
       {"Notification Payload Event: Reboot_Now not found"}},
      {"a response that is no object",
       R"([{"type":"EVENT","event":"SCREENSHOT","response":"replies/1"}])",
       {},
       {"Notification Payload Event: SCREENSHOT not found"}},
      {"data nested to 512 levels with its message",
       R"([{"type":"EVENT","event":"TOAST","delay":0,"data":)" + std::string(510, '[') + std::string(510, ']') + "}]",
       {{E::TOAST, 0}},
       {}},
      {"data nested one level more is invalid",
       R"([{"type":"EVENT","event":"TOAST","delay":0,"data":)" + std::string(511, '[') + std::string(511, ']') + "}]",
       {},
       {"Notification Payload invalid "}},
      {"other types and empty names are skipped quietly",
       R"([{"type":"COMMAND","event":"CHECK_IN"},{"type":"EVENT","event":""},{"type":"EVENT"},{"event":"CHECK_IN"}])",
       {},
       {}},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    VirtualSide side;
    // The call takes no side as an argument, yet its events reach the sender of the side
    // constructed just above, so that side has to exist first.
    Notification::processNotificationPayload(item.text);
    // Well past the longest delay in the table, 900 ms, so whatever a payload scheduled has been
    // sent before the comparison.
    side.advance(5000);
    EXPECT_EQ(events(side), item.sent);
    for (const auto& line : item.logs) EXPECT_TRUE(hasLog(side, line)) << line;
    if (item.logs.empty()) {
      EXPECT_FALSE(hasLog(side, "Notification Payload"));
    }
  }
}

TEST(CommandPayload, DataAndResponseTravelWithTheEvent) {
  VirtualSide side;
  Notification::processNotificationPayload(
      R"([{"type":"EVENT","event":"DEVICE_INFO","data":{"type":"setting","note":"Grüße ✓"},)"
      R"("response":{"topic":"replies/1","request":"r-9"},"delay":0},)"
      R"({"type":"EVENT","event":"TOAST","delay":0}])");
  const auto& sent = side.sender().sent;
  const auto info = side.sender().ofType(EventType::DEVICE_INFO);
  // Fatal on purpose: the lines below index element 0, which must not happen on an empty result.
  ASSERT_EQ(info.size(), 1u);
  // The extra parentheses are needed because the preprocessor splits macro arguments at commas
  // inside braces.
  EXPECT_EQ(info[0].event->object, (Json{{"type", "setting"}, {"note", "Grüße ✓"}}));
  EXPECT_EQ(info[0].event->response, (Json{{"topic", "replies/1"}, {"request", "r-9"}}));
  const auto toast = side.sender().ofType(EventType::TOAST);
  ASSERT_EQ(toast.size(), 1u);
  // Keys missing from a command leave null in the event. The second command shares the array with
  // one that has both, so this also shows that nothing carries over from one element to the next.
  EXPECT_TRUE(toast[0].event->object.is_null());
  EXPECT_TRUE(toast[0].event->response.is_null());
  EXPECT_FALSE(sent.empty());
}

// The event is due at 1000 ms and is withdrawn at 500 ms. The clock then runs to 5500 ms, so an
// empty result means that neither the first event nor the command with -1 sent anything.
TEST(CommandPayload, NegativeDelayWithdrawsThePendingEvent) {
  VirtualSide side;
  Notification::processNotificationPayload(R"([{"type":"EVENT","event":"CHECK_IN","delay":1000}])");
  side.advance(500);
  Notification::processNotificationPayload(R"([{"type":"EVENT","event":"CHECK_IN","delay":-1}])");
  side.advance(5000);
  EXPECT_TRUE(side.sender().ofType(EventType::CHECK_IN).empty());
}

// Joins a real broker, which runs in real time, with a side whose clock moves through advance().
// Tests therefore wait for broker log lines or probe messages where the network is involved, and
// advance the clock where a delay of the channel is involved; one kind of waiting does not replace
// the other.
class CommandChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so no test goes on without a
    // broker.
    ASSERT_TRUE(broker.start());
    // The broker's log names the channel's client "dev-1", the same value as this device_unique,
    // and the log searches below depend on it. The device must be registered before the first
    // load().
    side.side().locator().registerSingleton<Device>(std::make_shared<Device>(Json{{"device_unique", "dev-1"}}));
  }

  // Keys in `extra` replace the defaults of the same name, so a test can swap "subscribes" or add
  // "status-topic". Port 0 stands for the fixture's own broker, whose port is read at the time of
  // the call.
  Json settings(Json extra = Json::object(), int port = 0) const {
    Json result = {{"host", "127.0.0.1"}, {"port", port ? port : broker.port()}, {"subscribes", {kCommands}}};
    for (auto& [key, value] : extra.items()) result[key] = value;
    return result;
  }
  void load(const Json& settings) { runTask(channel->loadDeviceChanges(settings), 30000); }
  // Returns only when the coroutine has ended, so it suits events the channel handles without
  // waiting on the virtual clock. Where such a wait is part of the test, the coroutine has to be
  // started separately and the clock advanced beside it.
  void listen(EventType type, Json object = nullptr) {
    runTask(channel->listen(std::make_shared<Event>(type, std::move(object))), 30000);
  }
  // The payloads that arrived on `topic` after the given count.
  static std::vector<std::string> payloads(const MqttProbe& probe, const std::string& topic, size_t from = 0) {
    std::vector<std::string> result;
    const auto messages = probe.received(topic);
    for (size_t i = from; i < messages.size(); ++i) result.push_back(messages[i].payload);
    return result;
  }

  // Members are built in this order and destroyed in reverse: the side exists before instance() is
  // called, and the broker outlives both the channel pointer and the side.
  MosquittoBroker broker;
  VirtualSide side{testing::cipherConfig()};
  std::shared_ptr<Notification> channel = Notification::instance();
};

TEST_F(CommandChannel, ReceivedMessagesBecomeProcessNotificationLater) {
  load(settings());
  EXPECT_EQ(channel->connectedState(), true);
  EXPECT_EQ(channel->subscribedTopics(), std::vector<std::string>{kCommands});
  EXPECT_TRUE(hasLog(side, "Notification mqtt: client connected"));
  EXPECT_TRUE(hasLog(side, std::string("Subscribing to the ") + kCommands + " topic"));
  // In mosquitto's connection line c1 means a clean session and k20 a keep-alive of 20 seconds.
  // With a clean session the broker keeps no subscriptions for the client, so every new connection
  // has to subscribe again.
  EXPECT_FALSE(broker.logLines("as dev-1 (p1, c1, k20)").empty()) << broker.log();
  // The probe may publish only once the broker has confirmed the subscription; a message sent
  // earlier and not retained would never reach the channel.
  ASSERT_TRUE(broker.waitForLog("Sending SUBACK to dev-1"));

  MqttProbe probe(broker.port());
  const std::string first = R"([{"type":"EVENT","event":"CHECK_IN"}])";
  const std::string second = R"([{"type":"EVENT","event":"TOAST","data":"Grüße ✓"}])";
  ASSERT_TRUE(probe.publish(kCommands, first, 1));
  ASSERT_TRUE(probe.publish(kCommands, second, 1));
  ASSERT_TRUE(waitUntil([&] { return broker.logLines("Sending PUBLISH to dev-1").size() == 2; }));
  // Both are on their way over loopback; a moment of real time brings them in.
  probe.waitUntil([] { return false; }, 300);
  // Two messages came in but one event is pending, because the second took the place of the first.
  // The real-time waits above do not move the virtual clock, so the hand-over is not due yet.
  ASSERT_EQ(side.side().pendingEvent().count(EventType::PROCESS_NOTIFICATION), 1u);
  const int64_t arrived = side.clock().elapsedMs();
  // One millisecond short of the hand-over nothing may be sent, and the next millisecond must send
  // it, which pins the delay from both sides.
  side.advance(Notification::kMessageHandOverMs - 1);
  EXPECT_TRUE(side.sender().ofType(EventType::PROCESS_NOTIFICATION).empty());
  side.advance(1);
  // Messages less than 500 ms apart come down to the last one.
  const auto handed = side.sender().ofType(EventType::PROCESS_NOTIFICATION);
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].event->object, second);
  EXPECT_EQ(handed[0].atMs, arrived + Notification::kMessageHandOverMs);

  // The test itself passes the delivered text to the parser, completing the path from broker
  // message to event. The command has no delay, so the default of 200 ms applies.
  Notification::processNotificationPayload(handed[0].event->object.get<std::string>());
  side.advance(200);
  const auto toast = side.sender().ofType(EventType::TOAST);
  ASSERT_EQ(toast.size(), 1u);
  EXPECT_EQ(toast[0].event->object, "Grüße ✓");
}

TEST_F(CommandChannel, StatusIsRetainedOnTheStatusTopicByItsRules) {
  MqttProbe probe(broker.port());
  // Subscribed before the channel connects, so that the very first status is seen as it is
  // published.
  ASSERT_TRUE(probe.subscribe(kStatus));
  load(settings());
  // The on-connected callback publishes the initial status and asks for a connectivity check.
  auto initial = probe.next(kStatus);
  ASSERT_TRUE(initial);
  EXPECT_EQ(initial->payload, "4");
  side.advance(300);
  EXPECT_EQ(side.sender().ofType(EventType::CHECK_CONNECTION).size(), 1u);
  EXPECT_EQ(side.sender().ofType(EventType::NOTIFICATION_CONNECTED).size(), 1u);

  struct Step {
    Json object;
    int64_t status;
    // Null means that this step must publish nothing.
    const char* published;
  };
  // The steps build on each other, so their order matters. With "onlyHigher", 4 is refused while
  // the status is 5 but accepted after it fell to 1. Without the flag a lower status is taken as
  // well. A null object leaves the status at 4, and the string "7" is read as a number.
  const std::vector<Step> steps = {
      {{{"status", 5}}, 5, "5"},
      {{{"status", 4}, {"onlyHigher", true}}, 5, nullptr},  // resume while content plays
      {{{"status", 5}}, 5, nullptr},                        // the same status again
      {{{"status", 1}}, 1, "1"},                            // paused
      {{{"status", 4}, {"onlyHigher", true}}, 4, "4"},      // resumed
      {nullptr, 4, nullptr},
      {{{"status", "7"}}, 7, "7"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.object.dump());
    const size_t before = probe.received(kStatus).size();
    listen(EventType::NOTIFICATION_STATUS, step.object);
    EXPECT_EQ(channel->currentStatus(), step.status);
    if (step.published) {
      auto message = probe.next(kStatus);
      ASSERT_TRUE(message);
      EXPECT_EQ(message->payload, step.published);
      EXPECT_EQ(message->qos, 2);
    } else {
      // The predicate never holds, so this simply gives an unwanted message 200 ms of real time to
      // show up before the count is compared.
      probe.waitUntil([] { return false; }, 200);
    }
    EXPECT_EQ(probe.received(kStatus).size(), before + (step.published ? 1 : 0));
  }
  // A new subscriber is needed here: a broker sets the retain flag when it delivers a stored
  // message to a fresh subscription, not when it passes a message on to one that already exists.
  MqttProbe late(broker.port(), "late");
  ASSERT_TRUE(late.subscribe(kStatus));
  auto retained = late.next(kStatus);
  ASSERT_TRUE(retained);
  EXPECT_TRUE(retained->retain);
  EXPECT_EQ(retained->payload, "7");
}

TEST_F(CommandChannel, AReplacedCommandIsLoggedWithItsFirst200Characters) {
  load(settings());
  ASSERT_TRUE(broker.waitForLog("Sending SUBACK to dev-1"));
  const auto replacedLines = [&] {
    std::vector<std::string> lines;
    for (const auto& line : side.sender().messages(LogLevel::warning)) {
      if (line.rfind("Command message replaced", 0) == 0) lines.push_back(line);
    }
    return lines;
  };
  // 250 characters, of which the 200th is a two-byte one.
  const std::string head = R"([{"type":"EVENT","event":"TOAST","data":")";
  // `head` has 41 characters, so 158 times "a" fills up to 199 and "é" is the 200th. It occupies
  // bytes 200 and 201, so a cut made by bytes at 200 would split it.
  const std::string first = head + std::string(199 - head.size(), 'a') + "é" + std::string(48, 'b') + R"("}])";
  const std::string second = R"([{"type":"EVENT","event":"CHECK_IN"}])";
  MqttProbe probe(broker.port());
  ASSERT_TRUE(probe.publish(kCommands, first, 1));
  probe.waitUntil([] { return false; }, 100);
  ASSERT_TRUE(probe.publish(kCommands, second, 1));
  probe.waitUntil([] { return false; }, 300);
  const auto lines = replacedLines();
  ASSERT_EQ(lines.size(), 1u);
  // The payload holds no colon followed by a space, so the first ": " belongs to the text in front
  // of the quotation.
  const std::string quoted = lines[0].substr(lines[0].find(": ") + 2);
  // 199 single-byte characters plus the two bytes of "é" make 201 bytes, which is 200 characters.
  EXPECT_EQ(quoted.substr(0, quoted.find("...")), first.substr(0, 199 + 2)) << quoted;

  // A message after the hand-over replaces nothing.
  side.advance(Notification::kMessageHandOverMs);
  ASSERT_TRUE(probe.publish(kCommands, second, 1));
  probe.waitUntil([] { return false; }, 300);
  EXPECT_EQ(replacedLines().size(), 1u);
}

TEST_F(CommandChannel, OwnStatusTopicWinsAndCarriesTheWill) {
  MqttProbe probe(broker.port());
  ASSERT_TRUE(probe.subscribe("fleet/#"));
  load(settings({{"status-topic", "fleet/dev-1"}}));
  auto status = probe.next("fleet/dev-1");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->payload, "4");
  EXPECT_EQ(channel->statusTopic(), "fleet/dev-1");
  // The will is one byte, retained, with QoS 1, whereas status messages are published with QoS 2.
  EXPECT_FALSE(broker.logLines("Will message specified (1 bytes) (r1, q1).").empty()) << broker.log();
  EXPECT_FALSE(broker.logLines("\tfleet/dev-1").empty());
}

TEST_F(CommandChannel, StatusTopicTheBrokerCannotTakeIsLogged) {
  // "#" is a wildcard, which MQTT allows in subscriptions but not in a topic to publish to. Both
  // the will and the status therefore fail, yet the connection must still come up.
  load(settings({{"status-topic", "fleet/#"}}));
  EXPECT_EQ(channel->connectedState(), true);
  EXPECT_TRUE(hasLog(side, "status topic fleet/# is not a topic; no last will"));
  EXPECT_TRUE(hasLog(side, "Publishing to topic fleet/# failed"));
  EXPECT_TRUE(broker.logLines("Will message specified").empty());
  // Commands still arrive.
  MqttProbe probe(broker.port());
  ASSERT_TRUE(broker.waitForLog("Sending SUBACK to dev-1"));
  ASSERT_TRUE(probe.publish(kCommands, "[]", 1));
  ASSERT_TRUE(waitUntil([&] { return side.side().pendingEvent().count(EventType::PROCESS_NOTIFICATION) == 1; }));
}

TEST_F(CommandChannel, RepliesArePublishedOnceToTheirTopic) {
  MqttProbe probe(broker.port());
  ASSERT_TRUE(probe.subscribe("replies/#"));
  load(settings());
  const Json reply = {{"topic", "replies/7"}, {"request", "r-7"}, {"type", "setting"}, {"data", {{"name", "Grüße ✓"}}}};
  listen(EventType::NOTIFICATION_RESPONSE, reply);
  auto message = probe.next("replies/7");
  ASSERT_TRUE(message);
  // Compared as parsed JSON, so key order is irrelevant. The whole object is sent, including its
  // own "topic" and "request".
  EXPECT_EQ(Json::parse(message->payload), reply);
  EXPECT_EQ(message->qos, 0);
  EXPECT_FALSE(message->retain);

  listen(EventType::NOTIFICATION_RESPONSE, {{"request", "r-8"}, {"data", 1}});
  listen(EventType::NOTIFICATION_RESPONSE, {{"topic", ""}, {"data", 2}});
  probe.waitUntil([] { return false; }, 300);
  EXPECT_EQ(probe.received("replies/7").size(), 1u);
  // The probe watches only "replies/#", so the log is counted to show that the replies with a
  // missing or empty topic were not even attempted. The initial status does not add a line with
  // this prefix.
  size_t publishing = 0;
  for (const auto& line : testing::logMessages(side)) publishing += line.rfind("Publishing message", 0) == 0;
  EXPECT_EQ(publishing, 1u);
}

TEST_F(CommandChannel, WithoutTransportStatusIsRecordedAndNothingIsSent) {
  // Nothing has been loaded yet, so there is no transport and connect() reports false. The events
  // that follow must all finish without one.
  EXPECT_FALSE(runTask(channel->connect()));
  listen(EventType::NOTIFICATION_STATUS, {{"status", 6}});
  listen(EventType::NOTIFICATION_RESPONSE, {{"topic", "replies/1"}});
  listen(EventType::NETWORK_CONNECTION, {{"connected", true}});
  EXPECT_EQ(channel->currentStatus(), 6);
  EXPECT_EQ(channel->transport(), nullptr);

  // The recorded status is what the first connection publishes.
  MqttProbe probe(broker.port());
  ASSERT_TRUE(probe.subscribe(kStatus));
  load(settings());
  auto status = probe.next(kStatus);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->payload, "6");
}

TEST_F(CommandChannel, NetworkReturnConnectsAfterFiveSeconds) {
  broker.kill();
  load(settings());
  EXPECT_EQ(channel->connectedState(), false);
  EXPECT_TRUE(hasLog(side, "Notification ERROR mqtt: client connection failed"));
  EXPECT_TRUE(channel->subscribedTopics().empty());
  // A failed connect leaves the player's status alone; one given meanwhile is recorded.
  EXPECT_EQ(channel->currentStatus(), Notification::kInitialStatus);
  listen(EventType::NOTIFICATION_STATUS, {{"status", 5}});
  EXPECT_EQ(channel->currentStatus(), 5);

  // The channel gets no new settings after this, so the broker has to come back on the port it had
  // before.
  ASSERT_TRUE(broker.start());
  MqttProbe probe(broker.port());
  ASSERT_TRUE(probe.subscribe(kStatus));
  listen(EventType::NETWORK_CONNECTION, {{"connected", false}});
  bool done = false;
  auto back = std::make_shared<Event>(EventType::NETWORK_CONNECTION, Json{{"connected", true}});
  // The channel waits on the virtual clock here, so listen() of the fixture would block before the
  // clock could be advanced. The values are passed as parameters, not captured: parameters live in
  // the coroutine's frame, while captures would go with the temporary lambda at the end of this
  // statement.
  [](std::shared_ptr<Notification> channel, EventPtr event, bool& done) -> QCoro::Task<> {
    co_await channel->listen(std::move(event));
    done = true;
  }(channel, back, done);
  side.advance(Notification::kNetworkReturnWaitMs - 1);
  EXPECT_TRUE(broker.logLines("as dev-1").empty());
  side.advance(1);
  ASSERT_TRUE(waitUntil([&] { return done; }, 30000));
  EXPECT_EQ(channel->connectedState(), true);
  EXPECT_TRUE(hasLog(side, "Notification mqtt: client connected"));
  EXPECT_EQ(channel->subscribedTopics(), std::vector<std::string>{kCommands});
  auto status = probe.next(kStatus);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->payload, "5");

  // Connected already: the network's return changes nothing.
  const auto clients = broker.logLines("New client connected").size();
  listen(EventType::NETWORK_CONNECTION, {{"connected", true}});
  EXPECT_EQ(broker.logLines("New client connected").size(), clients);
}

TEST_F(CommandChannel, ConnectAfterAFailedFirstConnectSubscribes) {
  broker.kill();
  load(settings());
  EXPECT_TRUE(channel->subscribedTopics().empty());
  ASSERT_TRUE(broker.start());
  // What an unchanged check-in does.
  EXPECT_TRUE(runTask(channel->connect(), 30000));
  EXPECT_EQ(channel->subscribedTopics(), std::vector<std::string>{kCommands});
  ASSERT_TRUE(broker.waitForLog("Sending SUBACK to dev-1"));
  MqttProbe probe(broker.port());
  ASSERT_TRUE(probe.publish(kCommands, "[]", 1));
  ASSERT_TRUE(waitUntil([&] { return side.side().pendingEvent().count(EventType::PROCESS_NOTIFICATION) == 1; }));
  // The next check-ins change nothing.
  EXPECT_TRUE(runTask(channel->connect()));
  probe.waitUntil([] { return false; }, 200);
  EXPECT_EQ(broker.logLines("Received SUBSCRIBE from dev-1").size(), 1u);
  EXPECT_EQ(broker.logLines("New client connected from").size(), 2u);  // the channel and the probe
}

TEST_F(CommandChannel, BrokerRestartRepublishesTheStatusAndResubscribes) {
  load(settings());
  listen(EventType::NOTIFICATION_STATUS, {{"status", 6}});
  // Cut off after "m" because the message number that follows varies.
  const std::string statusPublished = "Received PUBLISH from dev-1 (d0, q2, r1, m";
  // The second such line is the "6"; the first was the initial "4". The count continues over the
  // restart, so the third one awaited below is the republished status.
  ASSERT_TRUE(broker.waitForLog(statusPublished, 5000, 2));
  broker.kill();
  // The loss must be noticed before the clock moves, otherwise the advance below could pass before
  // the channel has begun to wait for its reconnection.
  ASSERT_TRUE(waitUntil([&] { return !channel->transport()->isConnected(); }));
  ASSERT_TRUE(broker.start());
  side.advance(NotificationMqtt::kFirstReconnectDelayMs);
  ASSERT_TRUE(waitUntil([&] { return channel->transport()->isConnected(); }));
  ASSERT_TRUE(broker.waitForLog("Sending SUBACK to dev-1"));
  ASSERT_TRUE(broker.waitForLog(statusPublished, 5000, 3));

  // The broker kept nothing; the status is retained again and commands arrive.
  MqttProbe probe(broker.port());
  ASSERT_TRUE(probe.subscribe(kStatus));
  auto status = probe.next(kStatus);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->payload, "6");
  EXPECT_TRUE(status->retain);
  ASSERT_TRUE(probe.publish(kCommands, "[]", 1));
  ASSERT_TRUE(waitUntil([&] { return side.side().pendingEvent().count(EventType::PROCESS_NOTIFICATION) == 1; }));
}

TEST_F(CommandChannel, OnlyAReconnectionChecksInAfterARandomWaitOfUpToTenSeconds) {
  const auto checkIns = [&] { return side.sender().ofType(EventType::CHECK_IN); };
  load(settings());
  ASSERT_TRUE(broker.waitForLog("Sending SUBACK to dev-1"));
  side.advance(Notification::kReconnectCheckInSpreadMs);
  EXPECT_TRUE(checkIns().empty());  // a first connect
  // New settings come with a check-in: their first connect needs none either.
  load(settings({{"subscribes", {"korvanta/other"}}}));
  ASSERT_TRUE(broker.waitForLog("Sending SUBACK to dev-1", 5000, 2));
  side.advance(Notification::kReconnectCheckInSpreadMs);
  EXPECT_TRUE(checkIns().empty());

  broker.kill();
  ASSERT_TRUE(waitUntil([&] { return !channel->transport()->isConnected(); }));
  ASSERT_TRUE(broker.start());
  side.advance(NotificationMqtt::kFirstReconnectDelayMs);
  ASSERT_TRUE(waitUntil([&] { return channel->transport()->isConnected(); }));
  const int64_t back = side.clock().elapsedMs();
  side.advance(Notification::kReconnectCheckInSpreadMs);
  const auto sent = checkIns();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_GE(sent[0].atMs, back);
  EXPECT_LE(sent[0].atMs, back + Notification::kReconnectCheckInSpreadMs);
}

TEST_F(CommandChannel, NewSettingsResubscribeAndMayMoveToAnotherBroker) {
  load(settings({{"subscribes", {"a", "b"}}}));
  // The broker confirms each topic separately: two for this load and two for the next, hence the
  // total of four below.
  ASSERT_TRUE(broker.waitForLog("Sending SUBACK to dev-1", 5000, 2));
  MqttProbe probe(broker.port());
  // The status topic follows the first subscribed topic, so the next load moves it from "a/status"
  // to "b/status". Subscribing beforehand catches everything published there.
  ASSERT_TRUE(probe.subscribe("b/status"));

  load(settings({{"subscribes", {"b", "c"}}}));
  EXPECT_EQ(channel->subscribedTopics(), (std::vector<std::string>{"b", "c"}));
  ASSERT_TRUE(broker.waitForLog("Sending SUBACK to dev-1", 5000, 4));
  for (const std::string topic : {"a", "b", "c"}) ASSERT_TRUE(probe.publish(topic, topic, 1));
  ASSERT_TRUE(waitUntil([&] { return side.side().pendingEvent().count(EventType::PROCESS_NOTIFICATION) == 1; }));
  // The wait above ends with the first pending event, which may still be "b"; this leaves time for
  // "c" to replace it.
  probe.waitUntil([] { return false; }, 200);
  side.advance(Notification::kMessageHandOverMs);
  const auto handed = side.sender().ofType(EventType::PROCESS_NOTIFICATION);
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].event->object, "c");  // "a" no longer arrives, "b" was replaced by "c"

  // The reload disconnected a connected client; the new connection publishes the player's
  // status as it is, not the "0" of a disconnection.
  EXPECT_EQ(channel->currentStatus(), Notification::kInitialStatus);
  ASSERT_TRUE(probe.waitUntil([&] { return !probe.received("b/status").empty(); }));
  EXPECT_EQ(payloads(probe, "b/status"), std::vector<std::string>{"4"});

  // Another broker: the client is replaced and reaches it.
  MosquittoBroker other;
  ASSERT_TRUE(other.start());
  load(settings({{"subscribes", {"c"}}}, other.port()));
  EXPECT_EQ(channel->connectedState(), true);
  EXPECT_FALSE(other.logLines("as dev-1 (p1, c1, k20)").empty());
  // The first disconnection came from the reload on this broker, the second from the move to the
  // other one.
  ASSERT_TRUE(broker.waitForLog("Client dev-1 disconnected.", 5000, 2)) << broker.log();

  channel->disconnect();
  EXPECT_TRUE(channel->subscribedTopics().empty());
  EXPECT_FALSE(channel->transport()->isConnected());
  ASSERT_TRUE(other.waitForLog("Client dev-1 disconnected."));
  // Every goodbye was a clean one: no connection was taken over or dropped, so no last will.
  EXPECT_EQ(broker.logLines("Received DISCONNECT from dev-1").size(), 2u);
  EXPECT_TRUE(broker.logLines("closing old connection").empty());
  EXPECT_EQ(other.logLines("Received DISCONNECT from dev-1").size(), 1u);
}

}  // namespace
}  // namespace korvanta

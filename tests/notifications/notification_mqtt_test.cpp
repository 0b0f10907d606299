// The MQTT transport against a real mosquitto broker, directly or through a relay that can fail
// like a network.
#include "notifications/notification_mqtt.h"

#include <gtest/gtest.h>

#include <iostream>

#include <QByteArray>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "notifications/mqtt_test_support.h"
#include "support/mosquitto_broker.h"
#include "support/run_task.h"
#include "support/virtual_side.h"
#include "support/wait.h"

namespace korvanta {
namespace {

using testing::BrokerLink;
using testing::hasLog;
using testing::MosquittoBroker;
using testing::MqttProbe;
using testing::runTask;
using testing::waitUntil;

// The status topic is the command topic with "/status" added; the login cases expect the last will
// there when the settings name no other topic.
constexpr const char* kCommands = "players/dev-1";
constexpr const char* kStatus = "players/dev-1/status";

class MqttTransport : public ::testing::Test {
 protected:
  explicit MqttTransport(MosquittoBroker::Options options = {}) : broker(std::move(options)) {}

  void SetUp() override { ASSERT_TRUE(broker.start()); }

  // Entries of `extra` replace the defaults key by key, without merging: {"subscribes", []} leaves
  // no topic at all, and {"keepAlivePeriod", 7} is simply added.
  Json settings(int port, Json extra = Json::object()) const {
    Json result = {{"host", "127.0.0.1"}, {"port", port}, {"subscribes", {kCommands}}};
    for (auto& [key, value] : extra.items()) result[key] = value;
    return result;
  }
  // May be called again on the same client. The counters are not reset, so a test that reconnects
  // compares running totals: 1 after the first connection, 2 after the next.
  void setup(const Json& settings, const std::string& clientId = "dev-1") {
    mqtt->setup(settings, clientId, [this] { ++connectedCalls; });
    mqtt->setOnMessage([this](const std::string& text) { received.push_back(text); });
  }
  bool connect() { return runTask(mqtt->connect(), 30000); }

  testing::VirtualSide side{testing::cipherConfig()};
  MosquittoBroker broker;
  std::shared_ptr<NotificationMqtt> mqtt = std::make_shared<NotificationMqtt>();
  int connectedCalls = 0;
  std::vector<std::string> received;
};

// A broker with one known login that also takes clients giving none, as the cases without a user
// expect to be accepted.
class MqttLogin : public MqttTransport {
 protected:
  MqttLogin() : MqttTransport(MosquittoBroker::Options{true, {{"player", "s3cret-Pw"}}}) {}
};

// The relay keeps what the client sent, so the check is on the bytes of the first CONNECT as well
// as on the broker's answer. A refused login can thus be examined like an accepted one.
TEST_F(MqttLogin, ConnectPacketCarriesTheSettings) {
  struct Case {
    const char* name;
    Json extra;
    bool accepted;
    int keepAlive;
    // An empty optional means the field must be absent from the packet, which differs from being
    // present with empty text.
    std::optional<std::string> willTopic;
    std::optional<std::string> user;
    std::optional<std::string> password;
  };
  // Enciphered with the key and IV that the fixture's cipherConfig gives the client; with another
  // pair the second case would turn into an undecipherable password.
  const std::string enciphered = testing::encipher("s3cret-Pw");
  const std::vector<Case> cases = {
      {"plain password", {{"user", "player"}, {"password", "s3cret-Pw"}}, true, 20, kStatus, "player", "s3cret-Pw"},
      {"enciphered password",
       {{"user", "player"}, {"password", enciphered}, {"encrypted", true}, {"keepAlivePeriod", 7}},
       true,
       7,
       kStatus,
       "player",
       "s3cret-Pw"},
      {"undecipherable password left out",
       {{"user", "player"}, {"password", "bm73NREdT0dnrYAeHMO="}, {"encrypted", true}},
       false,
       20,
       kStatus,
       "player",
       std::nullopt},
      {"wrong password", {{"user", "player"}, {"password", "guess"}}, false, 20, kStatus, "player", "guess"},
      {"anonymous, own status topic",
       {{"status-topic", "fleet/status"}},
       true,
       20,
       "fleet/status",
       std::nullopt,
       std::nullopt},
      {"no topics, no will", {{"subscribes", Json::array()}}, true, 20, std::nullopt, std::nullopt, std::nullopt},
  };
  // A relay and a client per case keep the numbers apart: sentByClient(0) is this case's first
  // connection, and accepted() counts its attempts alone.
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    BrokerLink link(broker.port());
    auto transport = std::make_shared<NotificationMqtt>();
    transport->setup(settings(link.port(), item.extra), "dev-1", [] {});
    const bool connected = runTask(transport->connect(), 30000);
    EXPECT_EQ(connected, item.accepted);
    EXPECT_EQ(transport->isConnected(), item.accepted);

    const auto packet = testing::readConnect(link.sentByClient(0));
    ASSERT_TRUE(packet);
    // "MQIsdp" at level 3 is how protocol 3.1 names itself; 3.1.1 would send "MQTT" at level 4.
    EXPECT_EQ(packet->protocol, "MQIsdp");
    EXPECT_EQ(packet->level, 3);
    EXPECT_TRUE(packet->cleanSession());
    EXPECT_EQ(packet->clientId, "dev-1");
    EXPECT_EQ(packet->keepAlive, item.keepAlive);
    EXPECT_EQ(packet->willTopic, item.willTopic);
    // In the plain password case the flags are 0xEE: user 0x80, password 0x40, will retain 0x20,
    // will quality of service 1 as 0x08, will 0x04, clean session 0x02. willQos() takes (0xEE >>
    // 3) & 3 = 29 & 3 = 1. Without a will these bits mean nothing, so they are not checked.
    if (item.willTopic) {
      EXPECT_EQ(packet->willMessage, "0");
      EXPECT_EQ(packet->willQos(), 1);
      EXPECT_TRUE(packet->willRetain());
    }
    EXPECT_EQ(packet->user, item.user);
    EXPECT_EQ(packet->password, item.password);
    // A refused login is tried three times, each on a new connection.
    EXPECT_EQ(link.accepted(), item.accepted ? 1 : 3);
    // The cases share the client identifier "dev-1", and a broker ends an older connection when
    // the same identifier connects again, so each case signs off before the next begins.
    transport->disconnect();
  }
  // The broker saw protocol 3.1, clean sessions and the keep-alive.
  EXPECT_FALSE(broker.logLines("as dev-1 (p1, c1, k7, u'player')").empty()) << broker.log();
  EXPECT_TRUE(
      hasLog(side, "ERROR client connection failed - disconnecting, status is Connection Refused: not authorised"));
  // `side` has gathered the records of all the cases, so neither the plain password nor the one
  // deciphered from `enciphered` may have reached a log message in any of them.
  for (const auto& message : testing::logMessages(side))
    EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
}

TEST_F(MqttTransport, PublishesPlainAndRetainedInUtf8) {
  MqttProbe probe(broker.port());
  ASSERT_TRUE(probe.subscribe("replies/#"));
  setup(settings(broker.port()));
  ASSERT_TRUE(connect());

  const std::string text = "Grüße ✓";
  mqtt->publish("replies/1", text);
  auto plain = probe.next("replies/1");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->payload, text);
  EXPECT_EQ(plain->qos, 0);
  // The logged length counts characters, not bytes: the text has 7 characters but takes 11 bytes
  // in UTF-8, two each for ü and ß and three for ✓.
  EXPECT_TRUE(hasLog(side, "Publishing message of length(7) to topic replies/1"));

  mqtt->publishRetain("replies/status", "5");
  auto retained = probe.next("replies/status");
  ASSERT_TRUE(retained);
  EXPECT_EQ(retained->payload, "5");
  // A broker delivers at the lower of the publisher's and the subscriber's quality of service, so
  // seeing 2 here shows that the client published at 2.
  EXPECT_EQ(retained->qos, 2);
  // A later subscriber gets the retained value, the plain message is gone.
  MqttProbe late(broker.port(), "late");
  ASSERT_TRUE(late.subscribe("replies/#"));
  auto kept = late.next("replies/status");
  ASSERT_TRUE(kept);
  // The flag is set on a message delivered because of a new subscription, which tells a stored
  // value from a live one.
  EXPECT_TRUE(kept->retain);
  EXPECT_EQ(kept->payload, "5");
  EXPECT_TRUE(late.received("replies/1").empty());

  // A topic the broker can never take fails the caller.
  EXPECT_THROW(mqtt->publish("replies/#", "x"), std::invalid_argument);
  // Nothing is sent or queued while disconnected.
  mqtt->disconnect();
  mqtt->publish("replies/1", "late");
  mqtt->publishRetain("replies/status", "6");
  // The first wait covers both topics, as the two publishes were made one after the other; 10 ms
  // are then enough for the second.
  EXPECT_FALSE(probe.next("replies/1", 300));
  EXPECT_FALSE(probe.next("replies/status", 10));
}

TEST_F(MqttTransport, ReceivesMessagesAsUtf8TextOncePerTopic) {
  setup(settings(broker.port()));
  ASSERT_TRUE(connect());
  mqtt->subscribe(kCommands);
  // The second call must not send another SUBSCRIBE; the broker's log is counted below to show it.
  mqtt->subscribe(kCommands);
  // A message published before the subscription is in place would be lost, since it is not
  // retained, so the test waits for the confirmation before it publishes.
  ASSERT_TRUE(waitUntil([&] { return hasLog(side, std::string("Subscription confirmed for topic ") + kCommands); }));
  EXPECT_EQ(broker.logLines("Received SUBSCRIBE from dev-1").size(), 1u);

  MqttProbe probe(broker.port());
  // In the last case 9 bytes become 13: the two invalid ones turn into three bytes each. The space
  // after \xfe also ends the escape; without it the "e" of "end" would be read as another
  // hexadecimal digit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[]", "[]"},
      {"Grüße ✓", "Grüße ✓"},
      {std::string("ok \xff\xfe end"), "ok \xEF\xBF\xBD\xEF\xBF\xBD end"},  // not UTF-8: U+FFFD each
  };
  for (const auto& [sent, expected] : cases) {
    received.clear();
    ASSERT_TRUE(probe.publish(kCommands, sent, 1));
    ASSERT_TRUE(waitUntil([&] { return !received.empty(); }));
    // The condition is never true, so this is a plain wait that gives a duplicate the time to
    // arrive before `received` is compared as a whole.
    probe.waitUntil([] { return false; }, 100);  // a second delivery would come now
    EXPECT_EQ(received, std::vector<std::string>{expected});
  }

  mqtt->unsubscribe(kCommands);
  // Publishing before the broker has handled the UNSUBSCRIBE could still deliver the message and
  // fail the test.
  ASSERT_TRUE(broker.waitForLog("Received UNSUBSCRIBE from dev-1"));
  received.clear();
  ASSERT_TRUE(probe.publish(kCommands, "[]", 1));
  probe.waitUntil([] { return false; }, 300);
  EXPECT_TRUE(received.empty());
}

TEST_F(MqttTransport, LastWillWhenTheConnectionDiesThenReconnectsAndResubscribes) {
  MqttProbe probe(broker.port());
  ASSERT_TRUE(probe.subscribe(kStatus));
  BrokerLink link(broker.port());
  setup(settings(link.port()));
  ASSERT_TRUE(connect());
  mqtt->subscribe(kCommands);
  ASSERT_TRUE(waitUntil([&] { return hasLog(side, "Subscription confirmed"); }));
  EXPECT_EQ(connectedCalls, 1);

  // The connection ends without a DISCONNECT, which is what makes a broker publish the last will.
  link.cut();
  auto will = probe.next(kStatus);
  ASSERT_TRUE(will) << broker.log();
  EXPECT_EQ(will->payload, "0");
  EXPECT_EQ(will->qos, 1);
  // Broker and client notice the cut independently, so the will having arrived does not mean that
  // the client already knows.
  ASSERT_TRUE(waitUntil([&] { return !mqtt->isConnected(); }));
  // An unrequested drop is not a disconnection of ours.
  EXPECT_FALSE(hasLog(side, "OnDisconnected client callback"));

  // The wait before the first attempt is random but no longer than this delay, so advancing by all
  // of it is sure to reach the attempt.
  side.advance(NotificationMqtt::kFirstReconnectDelayMs);
  ASSERT_TRUE(waitUntil([&] { return mqtt->isConnected(); }));
  EXPECT_EQ(connectedCalls, 2);
  EXPECT_EQ(link.accepted(), 2);
  // One SUBSCRIBE for each of the two connections: the test subscribes once, so the second comes
  // from the client itself. The probes do not count, having other identifiers.
  ASSERT_TRUE(waitUntil([&] { return broker.logLines("Received SUBSCRIBE from dev-1").size() == 2; }));
  MqttProbe sender(broker.port(), "sender");
  ASSERT_TRUE(sender.publish(kCommands, "after", 1));
  ASSERT_TRUE(waitUntil([&] { return received == std::vector<std::string>{"after"}; }));
}

TEST_F(MqttTransport, RequestedDisconnectSendsNoWillAndDropsTheClient) {
  MqttProbe probe(broker.port());
  ASSERT_TRUE(probe.subscribe(kStatus));
  setup(settings(broker.port()));
  ASSERT_TRUE(connect());
  // Acknowledgements still on their way must not cut the goodbye short.
  mqtt->subscribe(kCommands);
  // Sent at quality of service 2, which takes several packets in both directions, so the exchange
  // is likely to be unfinished when disconnect() is called.
  mqtt->publishRetain(kStatus, "5");
  mqtt->unsubscribe(kCommands);
  mqtt->disconnect();
  EXPECT_FALSE(mqtt->isConnected());
  EXPECT_FALSE(mqtt->hasClient());
  EXPECT_TRUE(hasLog(side, "OnDisconnected client callback - Client disconnection"));
  ASSERT_TRUE(broker.waitForLog("Client dev-1 disconnected.")) << broker.log();
  EXPECT_FALSE(broker.logLines("Received DISCONNECT from dev-1").empty());
  auto status = probe.next(kStatus);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->payload, "5");
  // After "5" nothing more may come: a "0" would be the last will, which a broker discards on an
  // orderly DISCONNECT.
  EXPECT_FALSE(probe.next(kStatus, 300));
  side.advance(300);
  // The clock has not moved before the advance, so the event's time of 300 ms is also its delay
  // after the disconnection.
  ASSERT_EQ(side.sender().ofType(EventType::CHECK_CONNECTION).size(), 1u);
  EXPECT_EQ(side.sender().ofType(EventType::CHECK_CONNECTION)[0].atMs, 300);
  // Without a client there is nothing to connect until the next setup.
  EXPECT_FALSE(connect());
  // Far longer than the longest reconnection wait of 30 s, so a leftover timer would show up as a
  // further client in the broker's log.
  side.advance(60000);
  EXPECT_EQ(broker.logLines("New client connected").size(), 2u);  // the probe and the one connect
}

// The virtual times of the log records holding `text`.
std::vector<int64_t> logTimes(const testing::VirtualSide& side, const std::string& text) {
  std::vector<int64_t> times;
  for (const auto& sent : side.sender().ofType(EventType::LOGGING)) {
    if (sent.event->object.value("message", "").find(text) != std::string::npos) times.push_back(sent.atMs);
  }
  return times;
}

TEST_F(MqttTransport, BrokerRestartIsFollowedByReconnectionWithSubscriptions) {
  setup(settings(broker.port()));
  ASSERT_TRUE(connect());
  mqtt->subscribe(kCommands);
  broker.kill();
  ASSERT_TRUE(waitUntil([&] { return !mqtt->isConnected(); }));

  // Attempts while it is down fail and back off; none of them counts as our disconnection.
  side.advance(1000);
  ASSERT_TRUE(waitUntil([&] { return hasLog(side, "client reconnection failed"); }));
  // The first confirmation was not awaited before the broker was killed, so this may be 0 or 1.
  // The later check therefore asks for growth and not for a fixed number.
  const size_t confirmedBefore = logTimes(side, "Subscription confirmed").size();
  ASSERT_TRUE(broker.start());
  // Up to 1000 ms after the loss the step is at most 2000 ms, so the next attempt falls within
  // this advance.
  side.advance(2000);
  ASSERT_TRUE(waitUntil([&] { return mqtt->isConnected(); }));
  EXPECT_EQ(connectedCalls, 2);
  EXPECT_FALSE(hasLog(side, "OnDisconnected client callback"));

  MqttProbe probe(broker.port());
  // The renewed subscription is in place once the restarted broker confirmed it.
  ASSERT_TRUE(waitUntil([&] { return logTimes(side, "Subscription confirmed").size() > confirmedBefore; }));
  ASSERT_TRUE(probe.publish(kCommands, "back", 1));
  ASSERT_TRUE(waitUntil([&] { return received == std::vector<std::string>{"back"}; }));
}

// The limits are the sums of the full steps before them: 1 s, 1 + 2 = 3 s, then 7, 15 and 31 s. At
// 2999 ms the step is still 2000, at 3000 it is 4000. From 31 s on doubling would give 32000,
// which the cap holds at 30000.
TEST(ReconnectStep, DoublesAsTimePassesSinceTheLossUpToItsCap) {
  const struct {
    int64_t sinceLossMs;
    int64_t stepMs;
  } cases[] = {{0, 1000},     {999, 1000},   {1000, 2000},  {2999, 2000},  {3000, 4000},   {6999, 4000},
               {7000, 8000},  {15000, 16000}, {30999, 16000}, {31000, 30000}, {61000, 30000}, {86400000, 30000}};
  for (const auto& c : cases) EXPECT_EQ(NotificationMqtt::reconnectStep(c.sinceLossMs), c.stepMs) << c.sinceLossMs;
}

TEST_F(MqttTransport, ReconnectionWaitsStayWithinADoublingStepUpToItsCap) {
  // The client is replaced before setup, so that the fixture's callbacks are attached to this one.
  mqtt = std::make_shared<NotificationMqtt>(7u);
  setup(settings(broker.port()));
  ASSERT_TRUE(connect());
  broker.kill();
  // The clock stands still until the loss has been noticed, so the loss is at virtual time 0. The
  // first wait below is measured from there.
  ASSERT_TRUE(waitUntil([&] { return hasLog(side, "connection lost"); }));

  // Each failed attempt is taken in before the clock moves on, so that it fails at once.
  constexpr size_t kAttempts = 14;
  // With the longest waits, 14 attempts take 1 + 2 + 4 + 8 + 16 + 9 × 30 = 301 s. The limit of 600
  // s thus leaves ample room and still ends the loop if the attempts stop.
  while (logTimes(side, "client reconnecting").size() < kAttempts && side.clock().elapsedMs() < 600000) {
    side.advance(50);
    const size_t started = logTimes(side, "client reconnecting").size();
    ASSERT_TRUE(waitUntil([&] { return logTimes(side, "client reconnection failed").size() == started; }));
  }
  const auto attempts = logTimes(side, "client reconnecting");
  ASSERT_EQ(attempts.size(), kAttempts);
  int64_t step = NotificationMqtt::kFirstReconnectDelayMs;
  int64_t previous = 0;
  int64_t longest = 0;
  for (size_t i = 0; i < attempts.size(); ++i) {
    const int64_t wait = attempts[i] - previous;
    // The client's step follows the time since the loss, which random waits shorter than the step
    // hold back. Doubling per attempt is therefore an upper bound and not the expected value.
    EXPECT_LE(wait, step) << "attempt " << i;
    longest = std::max(longest, wait);
    previous = attempts[i];
    step = std::min(step * 2, NotificationMqtt::kMaxReconnectDelayMs);
  }
  // The step grew: waits far beyond the first step occur.
  EXPECT_GT(longest, 8000);
}

// A hundred channels on one broker, each with its own random waits.
class MqttFleet : public MqttTransport {
 protected:
  static constexpr int kChannels = 100;

  void SetUp() override {
    MqttTransport::SetUp();
    for (int i = 0; i < kChannels; ++i) {
      // Each channel gets its own number, so that the waits differ between channels, and its own
      // client identifier, as the broker would otherwise drop one channel when the next connects.
      auto channel = std::make_shared<NotificationMqtt>(static_cast<uint32_t>(i + 1));
      channel->setup(settings(broker.port()), "dev-" + std::to_string(i), [] {});
      ASSERT_TRUE(runTask(channel->connect(), 30000));
      fleet.push_back(std::move(channel));
    }
  }
  void loseTheBroker() {
    broker.kill();
    // No virtual time passes here, so all the channels lose the broker at time 0 and the logged
    // times of their attempts are their waits.
    ASSERT_TRUE(waitUntil([&] { return logTimes(side, "connection lost").size() == kChannels; }, 15000));
  }
  bool allConnected() const {
    return std::all_of(fleet.begin(), fleet.end(), [](const auto& channel) { return channel->isConnected(); });
  }
  // Moves the clock on in small steps, each attempt's end taken in before the next step, so that
  // every attempt ends at the virtual time it began.
  void advanceSettlingAttempts(int64_t ms) {
    // Time moves in whole steps of 50 ms, so `ms` should be a multiple of 50: 5000 makes 100
    // steps, while 120 would advance by 150. A failed ASSERT in the body leaves this function but
    // not the test that called it.
    for (int64_t done = 0; done < ms; done += 50) {
      side.advance(50);
      const size_t started = logTimes(side, "client reconnecting").size();
      ASSERT_TRUE(waitUntil([&] {
        // Each channel's first connection logged "client connected" too.
        const size_t ended = logTimes(side, "client reconnection failed").size() +
                             logTimes(side, "client connected").size() - kChannels;
        return ended == started;
      }));
    }
  }
  // Not more than a fifth of the fleet within any 100 ms.
  static void expectSpread(const std::vector<int64_t>& times) {
    // Windows that begin at one of the times are enough: the fullest window can be moved up to its
    // first entry without losing any. An even spread of 100 attempts over 1000 ms puts about 10 in
    // each 100 ms, half of the 20 allowed.
    for (const int64_t from : times) {
      const auto inWindow =
          std::count_if(times.begin(), times.end(), [from](int64_t at) { return at >= from && at < from + 100; });
      EXPECT_LE(inWindow, kChannels / 5) << "from " << from << " ms";
    }
  }

  std::vector<std::shared_ptr<NotificationMqtt>> fleet;
};

TEST_F(MqttFleet, ABrokerBackAtOnceSeesTheFleetSpreadOverTheFirstStep) {
  loseTheBroker();
  ASSERT_TRUE(broker.start());
  side.advance(NotificationMqtt::kFirstReconnectDelayMs);
  const auto attempts = logTimes(side, "client reconnecting");
  // The broker is already back, so one attempt per channel must do; a larger number would mean
  // that some failed and tried again.
  ASSERT_EQ(attempts.size(), static_cast<size_t>(kChannels));
  ASSERT_TRUE(waitUntil([&] { return allConnected(); }, 15000));
  // Together the two bounds show that the waits fill nearly the whole first second, and do not
  // gather at either end.
  EXPECT_LE(*std::min_element(attempts.begin(), attempts.end()), 100);
  EXPECT_GE(*std::max_element(attempts.begin(), attempts.end()), 900);
  expectSpread(attempts);
}

TEST_F(MqttFleet, ABrokerBackAfterFiveSecondsSeesTheFleetWithinTheStepOfThatTime) {
  loseTheBroker();
  advanceSettlingAttempts(5000);
  // The first attempt comes within 1000 ms and the second at most 2000 ms later, so by 3000 ms
  // each channel has failed twice, well before the 5000 ms are over.
  EXPECT_GE(logTimes(side, "client reconnection failed").size(), static_cast<size_t>(2 * kChannels));
  ASSERT_TRUE(broker.start());
  const int64_t backAt = side.clock().elapsedMs();

  // Five seconds after the loss the step is 4 s: every channel tries again within it.
  advanceSettlingAttempts(4000);
  ASSERT_TRUE(waitUntil([&] { return allConnected(); }, 15000));
  std::vector<int64_t> returns;
  for (const int64_t at : logTimes(side, "client connected")) {
    // Leaves out the connections made in SetUp, which logged the same text at time 0.
    if (at >= backAt) returns.push_back(at - backAt);
  }
  ASSERT_EQ(returns.size(), static_cast<size_t>(kChannels));
  EXPECT_LE(*std::max_element(returns.begin(), returns.end()), 4000);
  // A slowest return of at least 2 s shows that the waits were drawn from the longer step; steps
  // of 1 s would have brought the whole fleet back sooner.
  EXPECT_GE(*std::max_element(returns.begin(), returns.end()), 2000);
  expectSpread(returns);
}

TEST_F(MqttTransport, SilentBrokerFailsAfterThreeAttemptsOfFiveSeconds) {
  BrokerLink link(broker.port());
  // The frozen relay still accepts connections but passes no answer on, so each attempt runs into
  // the CONNACK limit instead of being refused.
  link.freeze(true);
  setup(settings(link.port()));
  bool done = false;
  bool result = true;
  // The coroutine takes its variables as parameters and not as captures: the lambda object is gone
  // at the end of this statement, while the coroutine is still suspended and will use them. The
  // references stay valid because the locals outlive it.
  [](NotificationMqtt& mqtt, bool& done, bool& result) -> QCoro::Task<> {
    result = co_await mqtt.connect();
    done = true;
  }(*mqtt, done, result);
  ASSERT_TRUE(waitUntil([&] { return link.accepted() == 1; }));
  // A connect under way answers at once.
  EXPECT_TRUE(runTask(mqtt->connect()));
  for (int attempt = 1; attempt <= NotificationMqtt::kConnectAttempts; ++attempt) {
    EXPECT_FALSE(done);
    // Stopping 1 ms short of the limit shows that an attempt is not given up early; the last
    // millisecond then triggers the next connection.
    side.advance(NotificationMqtt::kConnackWaitMs - 1);
    EXPECT_EQ(link.accepted(), attempt);
    side.advance(1);
    if (attempt < NotificationMqtt::kConnectAttempts) {
      ASSERT_TRUE(waitUntil([&] { return link.accepted() == attempt + 1; }));
    }
  }
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_FALSE(result);
  EXPECT_TRUE(
      hasLog(side, "ERROR client connection failed - disconnecting, status is no acknowledgement within 5000 ms"));
  EXPECT_TRUE(hasLog(side, "OnDisconnected client callback - Client disconnection"));
  // The client is kept; a failed first connect is retried only when asked.
  EXPECT_TRUE(mqtt->hasClient());
  // Two minutes would hold several reconnection steps of 30 s, so an automatic retry would raise
  // the count above 3.
  side.advance(120000);
  EXPECT_EQ(link.accepted(), 3);
}

TEST_F(MqttTransport, KeepAliveNoticesABrokerGoneSilent) {
  BrokerLink link(broker.port());
  setup(settings(link.port(), {{"keepAlivePeriod", 5}}));
  ASSERT_TRUE(connect());
  link.freeze(true);
  // The library pings after 5 s of quiet and gives up 5 s later without an answer.
  ASSERT_TRUE(waitUntil([&] { return !mqtt->isConnected(); }, 15000));
  // The relay must pass data again before the clock moves, or the reconnection would get no
  // CONNACK.
  link.freeze(false);
  side.advance(NotificationMqtt::kFirstReconnectDelayMs);
  ASSERT_TRUE(waitUntil([&] { return mqtt->isConnected(); }));
  EXPECT_EQ(connectedCalls, 2);
}

TEST_F(MqttTransport, MissingOrUnusableBrokerParametersTakeTheirDefaults) {
  struct Case {
    Json settings;
    int port;
    int keepAlive;
    const char* warning;
  };
  // The port may also come as text, as "8883" does. A keep-alive of 0 is kept and not replaced by
  // the default of 20, while 2 is refused with a warning.
  const std::vector<Case> cases = {
      {{{"host", "broker"}}, 1883, 20, nullptr},
      {{{"host", "broker"}, {"port", 70000}, {"keepAlivePeriod", 2}}, 1883, 20, "keepAlivePeriod 2 is out of range"},
      {{{"host", "broker"}, {"port", "8883"}, {"keepAlivePeriod", 0}, {"secure", true}}, 8883, 0, nullptr},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.settings.dump());
    auto transport = std::make_shared<NotificationMqtt>();
    transport->setup(item.settings, "dev-1", [] {});
    // The parameters are there after setup alone; nothing connects in this test, so the host need
    // not exist.
    ASSERT_TRUE(transport->parameters());
    EXPECT_EQ(transport->parameters()->port, item.port);
    EXPECT_EQ(transport->parameters()->keepAlive, item.keepAlive);
    if (item.warning) {
      EXPECT_TRUE(hasLog(side, item.warning));
    }
  }
  EXPECT_TRUE(hasLog(side, "port 70000 is not a port, using 1883"));
}

TEST_F(MqttTransport, SetupReplacesTheClientOnlyForOtherBrokerParameters) {
  // A first setup whose broker cannot be reached.
  setup(settings(1, {{"host", "127.0.0.1"}}));
  EXPECT_FALSE(connect());
  ASSERT_TRUE(mqtt->parameters());
  EXPECT_EQ(mqtt->parameters()->port, 1);

  setup(settings(broker.port()));
  EXPECT_EQ(mqtt->parameters()->port, broker.port());
  ASSERT_TRUE(connect());

  // New credentials alone keep the connected client.
  const auto before = broker.logLines("New client connected").size();
  // The new settings are stored although the client stays connected with the old login; they are
  // not part of what decides on a replacement.
  setup(settings(broker.port(), {{"user", "someone"}}));
  EXPECT_TRUE(mqtt->isConnected());
  EXPECT_EQ(mqtt->settings()["user"], "someone");

  struct Case {
    const char* name;
    Json extra;
    std::string clientId;
  };
  // The changes build on one another, so that each case differs from the one before in a single
  // parameter. Were the keep-alive left out of the second case, two things would change at once.
  const std::vector<Case> changes = {
      {"keep-alive", {{"keepAlivePeriod", 30}}, "dev-1"},
      {"client identifier", {{"keepAlivePeriod", 30}}, "dev-2"},
      {"status topic", {{"keepAlivePeriod", 30}, {"status-topic", "elsewhere"}}, "dev-2"},
  };
  size_t connections = before;
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    setup(settings(broker.port(), change.extra), change.clientId);
    // Setup drops the old client but does not connect the new one, so the test has to ask for it.
    EXPECT_FALSE(mqtt->isConnected());
    ASSERT_TRUE(connect());
    ++connections;
    EXPECT_EQ(broker.logLines("New client connected").size(), connections);
  }
  EXPECT_FALSE(broker.logLines("as dev-2 (p1, c1, k30)").empty());
}

class MqttTls : public ::testing::Test {
 protected:
  static MosquittoBroker::Options tls(std::string names) {
    MosquittoBroker::Options options;
    options.tls = true;
    options.tlsNames = std::move(names);
    return options;
  }
  // The variable belongs to the whole process, so it is removed even when a test stops halfway;
  // otherwise later tests would trust a CA file of this one.
  void TearDown() override { qunsetenv("SSL_CERT_FILE"); }

  testing::VirtualSide side;
};

TEST_F(MqttTls, VerifiesTheBrokerAgainstTheTrustStoreAndSaysWhyOncePerCause) {
  MosquittoBroker right(tls("IP:127.0.0.1,DNS:localhost"));
  MosquittoBroker misnamed(tls("DNS:broker.example"));
  MosquittoBroker guarded(MosquittoBroker::Options{false, {{"player", "right"}}});
  ASSERT_TRUE(right.start());
  ASSERT_TRUE(misnamed.start());
  ASSERT_TRUE(guarded.start());
  struct Case {
    const char* name;
    int port;
    bool secure;
    const char* trustedCa;  // the CA file to trust, if any
    Json extra;
    const char* error;  // what the one error line says; none when accepted
  };
  // The cases hold bare pointers into these strings, so the strings must live as long as the
  // table.
  const std::string rightCa = right.caFile();
  const std::string misnamedCa = misnamed.caFile();
  const std::vector<Case> cases = {
      {"issuer not in the trust store", right.tlsPort(), true, nullptr, {},
       "over TLS - the broker's certificate is not trusted: "},
      {"trusted issuer", right.tlsPort(), true, rightCa.c_str(), {}, nullptr},
      {"certificate for another name", misnamed.tlsPort(), true, misnamedCa.c_str(), {},
       "over TLS - the broker's certificate is for another host name: "},
      {"TLS to a plain listener", right.port(), true, rightCa.c_str(), {}, "over TLS - the TLS handshake failed: "},
      {"nothing listens", 1, false, nullptr, {}, " - the connection was refused (no broker listens there): "},
      {"wrong password", guarded.port(), false, nullptr, {{"user", "player"}, {"password", "wrong"}},
       " - the broker refused the user name or password: "},
      {"right password", guarded.port(), false, nullptr, {{"user", "player"}, {"password", "right"}}, nullptr},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    if (item.trustedCa) {
      qputenv("SSL_CERT_FILE", QByteArray(item.trustedCa));
    } else {
      // Without this the CA trusted by the previous case would still count.
      qunsetenv("SSL_CERT_FILE");
    }
    // The errors are counted per case, so the records of the previous one must go first.
    side.sender().clear();
    Json settings = {{"host", "127.0.0.1"}, {"port", item.port}, {"secure", item.secure}};
    for (auto& [key, value] : item.extra.items()) settings[key] = value;
    auto transport = std::make_shared<NotificationMqtt>();
    transport->setup(settings, "tls-1", [] {});
    EXPECT_EQ(runTask(transport->connect(), 30000), item.error == nullptr);
    if (item.error) {
      EXPECT_FALSE(runTask(transport->connect(), 30000));  // the same cause again
    }
    const auto errors = side.sender().messages(LogLevel::error);
    if (item.error) {
      // Two failed connects with the same cause must leave a single error line.
      ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
      std::cout << item.name << ": " << errors[0] << "\n";
      const std::string start = "Notification mqtt: cannot connect to 127.0.0.1:" + std::to_string(item.port);
      EXPECT_EQ(errors[0].rfind(start, 0), 0u) << errors[0];
      EXPECT_NE(errors[0].find(item.error), std::string::npos) << errors[0];
    } else {
      EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
    }
    transport->disconnect();
  }
  // Of the three cases that use this broker only the trusted issuer gets as far as an MQTT login;
  // the other two end in the TLS handshake.
  EXPECT_EQ(right.logLines("New client connected").size(), 1u);
  EXPECT_FALSE(right.logLines("port " + std::to_string(right.tlsPort())).empty());
  // The client breaks off during the handshake, before it sends a CONNECT, so the broker never
  // gets to see a login.
  EXPECT_TRUE(misnamed.logLines("New client connected").empty());
}

}  // namespace
}  // namespace korvanta

/*
 * Runs FirebaseMsg against an in-memory push client to pin down what its setup asks of the client
 * and where each kind of message ends up. Setup is run to its end first; it leaves its handlers in
 * the fake, and the tests then call them as a push service would. Foreground payloads come out at
 * the message callback, while messages from outside the foreground show up only in the log kept by
 * the virtual side's sender. The side current at setup also decides whether the client is
 * initialised again.
 */
#include "notifications/firebase_msg.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "notifications/no_push_client.h"
#include "support/run_task.h"
#include "support/virtual_side.h"

namespace korvanta {
namespace {

using testing::runTask;
using testing::VirtualSide;

// Records what the transport asks of the push client and lets the test deliver messages.
class FakePushClient final : public PushClient {
 public:
  bool isAvailable() const override { return true; }
  QCoro::Task<> initialise() override {
    // Counted before the failure, so a failed attempt counts too. The exception is kept in the
    // task and rethrown to whoever awaits it.
    ++initialised;
    if (failInitialise) throw std::runtime_error("push client unreachable");
    co_return;
  }
  QCoro::Task<> setAutoInitEnabled(bool enabled) override {
    // Only calls with true are counted, here and for the export below. A count of 0 therefore
    // means never switched on, not never called.
    if (enabled) ++autoInitEnabled;
    co_return;
  }
  QCoro::Task<> setDeliveryMetricsExportToBigQuery(bool enabled) override {
    if (enabled) ++bigQueryEnabled;
    co_return;
  }
  QCoro::Task<> subscribeToTopic(std::string topic) override {
    subscribed.push_back(topic);
    co_return;
  }
  QCoro::Task<> unsubscribeFromTopic(std::string topic) override {
    unsubscribed.push_back(topic);
    co_return;
  }
  QCoro::Task<std::optional<PushMessage>> initialMessage() override { co_return initial; }
  // Foreground and opened handlers pile up, one for each transport set up on this client, whereas
  // the background handler is a single slot that a later call replaces.
  void onForegroundMessage(MessageHandler handler) override { foreground.push_back(std::move(handler)); }
  void onMessageOpenedApp(MessageHandler handler) override { opened.push_back(std::move(handler)); }
  void setBackgroundHandler(MessageHandler handler) override {
    ++backgroundHandlersSet;
    background = std::move(handler);
  }

  void deliverForeground(const PushMessage& message) const {
    for (const auto& handler : foreground) handler(message);
  }

  int initialised = 0;
  int autoInitEnabled = 0;
  int bigQueryEnabled = 0;
  int backgroundHandlersSet = 0;
  bool failInitialise = false;
  std::optional<PushMessage> initial;
  std::vector<std::string> subscribed;
  std::vector<std::string> unsubscribed;
  std::vector<MessageHandler> foreground;
  std::vector<MessageHandler> opened;
  MessageHandler background;
};

PushMessage message(Json data, std::optional<PushNotification> notification = std::nullopt) {
  return PushMessage{std::move(data), std::move(notification)};
}

class FirebaseMsgTest : public ::testing::Test {
 protected:
  // Sets the transport up and records what reaches its callbacks.
  void setUp(FirebaseMsg& transport, const Json& settings = Json::object()) {
    // The message callback is in place before setup registers the handlers that lead to it. Both
    // lambdas write to the fixture, which outlives the transports the tests create.
    transport.setOnMessage([this](const std::string& text) { received.push_back(text); });
    // runTask drives the coroutine to its end, so the counts can be checked right after; an
    // exception in setup comes out of this call.
    runTask(transport.setupAsync(settings, [this] { ++connectedCalls; }));
  }
  std::vector<std::string> debugMessages() const {
    std::vector<std::string> messages;
    for (const auto& log : side.sender().logs()) {
      // Other levels are skipped, so a warning or error does not show in this list and has to be
      // looked for in the sender's logs.
      if (log["level"] == static_cast<int>(LogLevel::debug)) messages.push_back(log["message"]);
    }
    return messages;
  }

  VirtualSide side;
  // Shared, because several transports may be set up on one client; the fixture keeps its own
  // reference to read the counts.
  std::shared_ptr<FakePushClient> client = std::make_shared<FakePushClient>();
  std::vector<std::string> received;
  int connectedCalls = 0;
};

TEST_F(FirebaseMsgTest, PushClientIsInitialisedOncePerSide) {
  FirebaseMsg first(client);
  FirebaseMsg second(client);
  setUp(first);
  setUp(second);
  EXPECT_EQ(client->initialised, 1);
  EXPECT_EQ(client->autoInitEnabled, 1);
  EXPECT_EQ(client->backgroundHandlersSet, 1);
  // The rest of the setup runs each time.
  EXPECT_EQ(client->bigQueryEnabled, 2);
  EXPECT_EQ(connectedCalls, 2);

  // Another worker has its own flag.
  VirtualSide other;
  // Client and counters are the same as before, and only the current side has changed. That alone
  // takes the initialisations from 1 to 2.
  FirebaseMsg third(client);
  setUp(third);
  EXPECT_EQ(client->initialised, 2);
}

TEST_F(FirebaseMsgTest, BigQueryExportFollowsTheSetting) {
  // A missing key counts as true: the export is left off only by an explicit false.
  const struct {
    Json settings;
    int enabled;
  } cases[] = {
      {Json::object(), 1},
      {{{"firebase_fcm_big_query", true}}, 1},
      {{{"firebase_fcm_big_query", false}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.dump());
    // A new client starts each case from zero. The side stays the same, so initialisation is
    // skipped after the first case, but the export setting is applied in each.
    auto fresh = std::make_shared<FakePushClient>();
    FirebaseMsg transport(fresh);
    runTask(transport.setupAsync(c.settings, [] {}));
    EXPECT_EQ(fresh->bigQueryEnabled, c.enabled);
  }
}

TEST_F(FirebaseMsgTest, ForegroundMessageHandsItsPayloadToTheMessageCallback) {
  FirebaseMsg transport(client);
  setUp(transport);
  client->deliverForeground(message({{"payload", R"([{"type":"EVENT","event":"CHECK_IN"}])"}},
                                    PushNotification{"Hello", "there"}));
  // Without "payload" the callback gets the empty text (an invalid command message).
  client->deliverForeground(message({{"other", "x"}}));

  // The empty second entry shows that a message without a payload is still passed on and not
  // dropped.
  EXPECT_EQ(received, (std::vector<std::string>{R"([{"type":"EVENT","event":"CHECK_IN"}])", ""}));
  // One line for two messages: a foreground message leaves a debug line only when it carries a
  // notification.
  EXPECT_EQ(debugMessages(), std::vector<std::string>{"FORGRD title: Hello, message: there"});
}

TEST_F(FirebaseMsgTest, MessagesOutsideTheForegroundAreOnlyLogged) {
  // Must be set before setup, which asks the client for the message that launched the app and logs
  // it there and then.
  client->initial = message({{"payload", "[]"}}, PushNotification{"Launch", "now"});
  FirebaseMsg transport(client);
  setUp(transport);
  ASSERT_EQ(client->opened.size(), 1u);
  client->opened[0](message({{"payload", "[]"}}, PushNotification{"Open", "me"}));
  ASSERT_TRUE(client->background);
  client->background(message({{"k", 1}}, PushNotification{"Late", "one"}));
  client->background(message({{"k", 2}}));

  EXPECT_TRUE(received.empty());
  // The launch message logs its notification but not its data. The opened and background ones log
  // both, the notification first, and the data line reads FORGRD for them too. The last message
  // has no notification and leaves only its data line.
  EXPECT_EQ(debugMessages(), (std::vector<std::string>{
                                 "TERMNAT title: Launch, message: now",
                                 "OP_BKGRD title: Open, message: me",
                                 R"(FORGRD data: {"payload":"[]"})",
                                 "BKGRD title: Late, message: one",
                                 R"(FORGRD data: {"k":1})",
                                 R"(FORGRD data: {"k":2})",
                             }));
}

TEST_F(FirebaseMsgTest, TopicsGoToThePushClientAndNothingIsPublished) {
  FirebaseMsg transport(client);
  setUp(transport);
  transport.subscribe("korvanta/a");
  transport.unsubscribe("korvanta/b");
  transport.publish("korvanta/a", "x");
  transport.publishRetain("korvanta/a/status", "5");
  EXPECT_EQ(client->subscribed, std::vector<std::string>{"korvanta/a"});
  EXPECT_EQ(client->unsubscribed, std::vector<std::string>{"korvanta/b"});
  // connect() reports success although isConnected() stays false, even after a complete setup, so
  // the two must not be taken for the same answer.
  EXPECT_TRUE(runTask(transport.connect()));
  EXPECT_FALSE(transport.isConnected());
}

TEST_F(FirebaseMsgTest, FailureOfThePushClientReachesTheCaller) {
  client->failInitialise = true;
  FirebaseMsg transport(client);
  EXPECT_THROW(runTask(transport.setupAsync(Json::object(), [this] { ++connectedCalls; })), std::runtime_error);
  // The connected callback comes after initialisation, so a failure there must leave it uncalled.
  EXPECT_EQ(connectedCalls, 0);

  // The interface's setup cannot pass it on: it is logged.
  VirtualSide other;
  // The log goes to `other`, the side created last, which starts with an empty log and no
  // initialisation done. The client is thus tried again whatever the first attempt left behind,
  // and exactly one entry is expected.
  transport.setup(Json::object(), "id", [this] { ++connectedCalls; });
  const auto logs = other.sender().logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["level"], static_cast<int>(LogLevel::error));
  EXPECT_EQ(logs[0]["message"], "push client unreachable");
  EXPECT_EQ(connectedCalls, 0);
}

TEST_F(FirebaseMsgTest, WithoutPushServiceSetupOnlyWarns) {
  FirebaseMsg transport(std::make_shared<NoPushClient>());
  // Setup ends normally here: a missing push service is no error to the caller, who can tell only
  // by the connected callback that never runs and the single warning.
  setUp(transport);
  EXPECT_EQ(connectedCalls, 0);
  const auto logs = side.sender().logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["level"], static_cast<int>(LogLevel::warning));
  EXPECT_EQ(logs[0]["message"], "Push messages are not available on this platform");
}

}  // namespace
}  // namespace korvanta

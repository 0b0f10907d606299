// The MQTT transport against a broker that runs as a cluster: two RabbitMQ nodes with the MQTT
// plugin, the player on one and the server's side on the other. RabbitMQ serves quality of
// service 2 as 1.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "notifications/mqtt_test_support.h"
#include "notifications/notification_mqtt.h"
#include "support/mosquitto_broker.h"
#include "support/rabbitmq_cluster.h"
#include "support/run_task.h"
#include "support/virtual_side.h"
#include "support/wait.h"

namespace korvanta {
namespace {

using testing::hasLog;
using testing::MqttProbe;
using testing::RabbitMqCluster;
using testing::runTask;
using testing::waitUntil;

class MqttCluster : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!RabbitMqCluster::installed()) return;
    cluster = new RabbitMqCluster(2);
    started = cluster->start();
  }
  static void TearDownTestSuite() {
    delete cluster;
    cluster = nullptr;
  }
  void SetUp() override {
    if (!RabbitMqCluster::installed()) {
      GTEST_SKIP() << "rabbitmq-server is not installed: scripts/deps --cluster installs it";
    }
    ASSERT_TRUE(started) << cluster->error();
  }

  void setup(int port, const std::string& device) {
    const Json settings = {{"host", "127.0.0.1"}, {"port", port}, {"subscribes", {"players/" + device}}};
    mqtt->setup(settings, device, [this] { ++connectedCalls; });
    mqtt->setOnMessage([this](const std::string& text) { received.push_back(text); });
  }

  static inline RabbitMqCluster* cluster = nullptr;
  static inline bool started = false;
  testing::VirtualSide side{testing::cipherConfig()};
  std::shared_ptr<NotificationMqtt> mqtt = std::make_shared<NotificationMqtt>();
  int connectedCalls = 0;
  std::vector<std::string> received;
};

TEST_F(MqttCluster, CommandsRepliesAndTheRetainedStatusCrossTheNodes) {
  const std::string commands = "players/dev-1";
  const std::string status = commands + "/status";
  MqttProbe server(cluster->mqttPort(1), "server-1");
  ASSERT_TRUE(server.subscribe(status));
  ASSERT_TRUE(server.subscribe("replies/dev-1"));
  setup(cluster->mqttPort(0), "dev-1");
  ASSERT_TRUE(runTask(mqtt->connect(), 30000));  // protocol 3.1
  mqtt->subscribe(commands);

  // The node acknowledges the status as a publish at quality of service 1, which the library
  // takes for a protocol error: the connection ends once (the last will says "0"), and the next
  // one sends retained messages at quality of service 1.
  mqtt->publishRetain(status, "4");
  ASSERT_TRUE(waitUntil([&] { return hasLog(side, "retained messages go at quality of service 1"); }, 10000));
  side.advance(NotificationMqtt::kFirstReconnectDelayMs);
  ASSERT_TRUE(waitUntil([&] { return mqtt->isConnected(); }, 10000));
  EXPECT_EQ(connectedCalls, 2);
  mqtt->publishRetain(status, "4");
  ASSERT_TRUE(server.waitUntil([&] {
    const auto seen = server.received(status);
    return !seen.empty() && seen.back().payload == "4" && seen.size() >= 2;
  }, 10000));
  server.waitUntil([] { return false; }, 500);
  EXPECT_TRUE(mqtt->isConnected());
  EXPECT_EQ(connectedCalls, 2);

  // A server that looks later finds the status retained. RabbitMQ keeps retained messages per
  // node: it is found on the node the player publishes to.
  MqttProbe later(cluster->mqttPort(0), "server-2");
  ASSERT_TRUE(later.subscribe(status));
  const auto retained = later.next(status);
  ASSERT_TRUE(retained);
  EXPECT_EQ(retained->payload, "4");
  EXPECT_TRUE(retained->retain);

  mqtt->publish("replies/dev-1", "{\"request\":\"r-1\"}");
  const auto reply = server.next("replies/dev-1");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->payload, "{\"request\":\"r-1\"}");

  ASSERT_TRUE(waitUntil([&] { return hasLog(side, "Subscription confirmed for topic " + commands); }));
  ASSERT_TRUE(server.publish(commands, "[{\"type\":\"EVENT\",\"event\":\"TOAST\"}]", 1));
  ASSERT_TRUE(server.waitUntil([&] { return !received.empty(); }, 10000));
  EXPECT_EQ(received, std::vector<std::string>{"[{\"type\":\"EVENT\",\"event\":\"TOAST\"}]"});
}

TEST_F(MqttCluster, LastWillReachesTheOtherNodeWhenTheConnectionDies) {
  const std::string status = "players/dev-2/status";
  MqttProbe server(cluster->mqttPort(1), "server-3");
  ASSERT_TRUE(server.subscribe(status));
  testing::BrokerLink link(cluster->mqttPort(0));
  setup(link.port(), "dev-2");
  ASSERT_TRUE(runTask(mqtt->connect(), 30000));
  link.cut();
  const auto will = server.next(status, 10000);
  ASSERT_TRUE(will);
  EXPECT_EQ(will->payload, "0");
  EXPECT_EQ(will->qos, 1);
}

}  // namespace
}  // namespace korvanta

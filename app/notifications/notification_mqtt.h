#pragma once

#include <QCoroTask>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "notifications/broker_failure.h"
#include "notifications/mqtt_connection.h"
#include "notifications/notification_interface.h"
#include "runtime/clock.h"

namespace korvanta {

// The command channel's MQTT transport (protocol 3.1, libmosquitto).
//
// "The client" is the broker parameters that setup fixed (host, port, TLS, keep-alive, client
// identifier, last will); each connect attempt opens a fresh library connection with them. After
// a first accepted connection a dropped connection is reopened by this class on the side's clock,
// with the subscriptions renewed; keep-alive pings detect a broker that went silent.
//
// Settings keys: "host", "port" (1883), "secure" (TLS verified against the system's trust
// store), "keepAlivePeriod" (20 s), "user", "password", "encrypted" (the password is enciphered).
class NotificationMqtt final : public NotificationInterface, public std::enable_shared_from_this<NotificationMqtt> {
 public:
  static constexpr int kDefaultPort = 1883;
  static constexpr int kDefaultKeepAlive = 20;
  static constexpr int kConnectAttempts = 3;
  static constexpr int64_t kConnackWaitMs = 5000;
  // Steps of the automatic reconnection: doubled from the first up to the last as time passes
  // since the connection was lost (see reconnectStep). Each wait is a random time from zero to
  // the current step, so that players that lost the same broker come back spread over the step
  // instead of all at once.
  static constexpr int64_t kFirstReconnectDelayMs = 1000;
  static constexpr int64_t kMaxReconnectDelayMs = 30000;
  // The step in effect `sinceLossMs` after the loss.
  static int64_t reconnectStep(int64_t sinceLossMs);

  NotificationMqtt();
  // `jitterSeed` fixes the random waits between reconnection attempts.
  explicit NotificationMqtt(uint32_t jitterSeed);
  ~NotificationMqtt() override;
  NotificationMqtt(const NotificationMqtt&) = delete;
  NotificationMqtt& operator=(const NotificationMqtt&) = delete;

  // Keeps the client when its broker parameters are unchanged (only the credentials of the next
  // connect are new); otherwise replaces it.
  void setup(const Json& settings, const std::string& clientId, OnConnected onConnected) override;
  void setOnMessage(OnMessage onMessage) override;
  // Up to three attempts, each waiting up to 5 s for the broker's acknowledgement. True at once
  // when connected or while a connect is under way; false without a client.
  QCoro::Task<bool> connect() override;
  bool isConnected() const override;
  // Once per topic, at quality of service 0; only while connected.
  void subscribe(const std::string& topic) override;
  void unsubscribe(const std::string& topic) override;
  // Quality of service 0; only while connected, nothing is queued. An invalid topic fails.
  void publish(const std::string& topic, const std::string& text) override;
  // Quality of service 2, retained; only while connected. An invalid topic fails. A broker that
  // broke the connection off over quality of service 2 (it serves at most 1, as RabbitMQ does)
  // gets quality of service 1 from then on, for as long as the client is kept.
  void publishRetain(const std::string& topic, const std::string& text) override;
  // Disconnects and drops the client when connected; otherwise only stops reconnecting.
  void disconnect() override;
  // Waits for the connections that are closing to end (their DISCONNECT has left by then).
  QCoro::Task<> disconnected(int64_t timeoutMs) override;

  bool hasClient() const { return client_.has_value(); }
  const std::optional<MqttParameters>& parameters() const { return client_; }
  const Json& settings() const { return settings_; }
  const std::set<std::string>& subscriptions() const { return subscriptions_; }

 private:
  enum class Outcome { accepted, refused, ended, timedOut, cancelled };
  struct Attempt {
    Outcome outcome;
    std::string status;
    std::optional<BrokerFailure> failure;
  };

  MqttParameters parametersOf(const Json& settings, const std::string& clientId) const;
  // The user name and the password of the settings, deciphered when "encrypted"; a password that
  // does not decipher is left out.
  MqttCredentials credentials() const;
  // Opens a connection and waits for its acknowledgement; it stays current only when accepted.
  QCoro::Task<Attempt> attempt(MqttCredentials login, uint64_t epoch);
  // A topic that the broker can never take is forgotten.
  void subscribeOn(MqttConnection& connection, const std::string& topic);
  void handle(const std::shared_ptr<MqttConnection>& connection, const MqttConnection::Report& report);
  void connectionAccepted(const std::shared_ptr<MqttConnection>& connection);
  void connectionEnded(const std::shared_ptr<MqttConnection>& connection);
  void scheduleReconnect();
  // One error line per cause until a connection is accepted: a broker that stays away for hours
  // must not fill the log, but a new reason is told at once.
  void tellFailure(const Attempt& attempt);
  QCoro::Task<> reconnect(uint64_t epoch);
  // Ends the current connection (if any) and every pending attempt and reconnection.
  void stopConnection();
  void retire(std::shared_ptr<MqttConnection> connection);
  void dropClient();
  void onDisconnected();
  void publishWith(const std::string& topic, const std::string& text, int qos, bool retain);

  Json settings_ = Json::object();
  std::optional<MqttParameters> client_;
  OnConnected onConnected_;
  OnMessage onMessage_;
  std::shared_ptr<MqttConnection> connection_;
  // Ended connections whose network thread has not been joined yet.
  std::vector<std::shared_ptr<MqttConnection>> retiring_;
  std::set<std::string> subscriptions_;
  bool connecting_ = false;
  // The client has been accepted once: from then on it reconnects by itself.
  bool everAccepted_ = false;
  // Raised by every disconnect and client replacement: attempts of an older epoch give up.
  uint64_t epoch_ = 0;
  // When the current run of reconnection attempts began (the side's clock); none while connected.
  std::optional<int64_t> backoffSinceMs_;
  int retainQos_ = 2;
  // The connection that last carried a publish at quality of service 2.
  std::weak_ptr<MqttConnection> exactlyOnceSentOn_;
  std::mt19937 jitter_;
  std::set<BrokerFailureCause> toldFailures_;
  std::shared_ptr<Timer> reconnectTimer_;
};

}  // namespace korvanta

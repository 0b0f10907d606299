#include "notifications/notification_mqtt.h"

#include <mosquitto.h>

#include <QString>
#include <algorithm>
#include <stdexcept>
#include <utility>

#include "notifications/status_topic.h"
#include "runtime/event.h"
#include "runtime/side.h"
#include "runtime/task.h"
#include "utilities/encryption.h"
#include "utilities/map_json_helper.h"

namespace korvanta {

namespace {

Logger& log() { return Event::log(); }

// Incoming payloads are UTF-8; malformed sequences become U+FFFD so that the text can travel in
// events and log records.
std::string textOfPayload(const std::string& payload) {
  return QString::fromUtf8(payload.data(), static_cast<qsizetype>(payload.size())).toStdString();
}

// Runs a callback of ours from the event loop, where nothing may escape.
template <class Callback>
void guarded(const Callback& callback) {
  try {
    callback();
  } catch (...) {
    logFailure(std::current_exception());
  }
}

}  // namespace

NotificationMqtt::NotificationMqtt() : NotificationMqtt(std::random_device{}()) {}

NotificationMqtt::NotificationMqtt(uint32_t jitterSeed) : jitter_(jitterSeed) {}

NotificationMqtt::~NotificationMqtt() {
  if (reconnectTimer_) reconnectTimer_->cancel();
}

MqttParameters NotificationMqtt::parametersOf(const Json& settings, const std::string& clientId) const {
  MqttParameters parameters;
  parameters.host = MapExtGetObject::get<std::string>(settings, "host", "");
  const int64_t port = MapExtGetObject::get<int64_t>(settings, "port", kDefaultPort);
  // The check is made on the 64-bit value before it is narrowed, so 70000 falls back to 1883
  // instead of being cut to some other number. keepAlivePeriod is treated alike: 3 becomes 20,
  // while 0 passes.
  if (port < 1 || port > 65535) {
    log().warning("Notification mqtt: port " + std::to_string(port) + " is not a port, using " +
                  std::to_string(kDefaultPort));
    parameters.port = kDefaultPort;
  } else {
    parameters.port = static_cast<int>(port);
  }
  parameters.secure = MapExtGetObject::get<bool>(settings, "secure", false);
  // 0 switches keep-alive off; the library takes nothing else below 5 s.
  const int64_t keepAlive = MapExtGetObject::get<int64_t>(settings, "keepAlivePeriod", kDefaultKeepAlive);
  if (keepAlive != 0 && (keepAlive < 5 || keepAlive > 65535)) {
    log().warning("Notification mqtt: keepAlivePeriod " + std::to_string(keepAlive) + " is out of range, using " +
                  std::to_string(kDefaultKeepAlive));
    parameters.keepAlive = kDefaultKeepAlive;
  } else {
    parameters.keepAlive = static_cast<int>(keepAlive);
  }
  parameters.clientId = clientId;
  parameters.willTopic = statusTopicOf(settings);
  // The library rejects the wildcards + and # in a topic to publish on. A bad status topic costs
  // the last will but not the connection, which goes ahead without one.
  if (parameters.willTopic && mosquitto_pub_topic_check(parameters.willTopic->c_str()) != MOSQ_ERR_SUCCESS) {
    log().warning("Notification mqtt: status topic " + *parameters.willTopic + " is not a topic; no last will");
    parameters.willTopic.reset();
  }
  return parameters;
}

void NotificationMqtt::setup(const Json& settings, const std::string& clientId, OnConnected onConnected) {
  settings_ = settings.is_object() ? settings : Json::object();
  auto parameters = parametersOf(settings_, clientId);
  if (client_ && parameters == client_) return;
  if (client_) {
    log().debug("Notification mqtt: broker parameters changed - replacing the client");
    const bool wasConnected = isConnected();
    stopConnection();
    dropClient();
    if (wasConnected) onDisconnected();
  }
  onConnected_ = std::move(onConnected);
  // Settings without a broker (a fresh player before its first check-in) make no client: a
  // connect would only fail on the empty host name.
  if (parameters.host.empty()) {
    log().debug("Notification mqtt: no broker host in the settings");
    return;
  }
  client_ = std::move(parameters);
}

void NotificationMqtt::setOnMessage(OnMessage onMessage) { onMessage_ = std::move(onMessage); }

bool NotificationMqtt::isConnected() const { return client_ && connection_ && connection_->isUp(); }

MqttCredentials NotificationMqtt::credentials() const {
  MqttCredentials credentials;
  const std::string user = MapExtGetObject::get<std::string>(settings_, "user", "");
  if (user.empty()) return credentials;
  credentials.user = user;
  std::optional<std::string> password = MapExtGetObject::get<std::string>(settings_, "password", "");
  if (MapExtGetObject::get<bool>(settings_, "encrypted", false)) password = Encryption::decrypt(*password);
  if (password && !password->empty()) credentials.password = std::move(password);
  return credentials;
}

QCoro::Task<bool> NotificationMqtt::connect() {
  if (isConnected() || connecting_) co_return true;
  if (!client_) co_return false;
  auto self = shared_from_this();
  connecting_ = true;
  if (reconnectTimer_) reconnectTimer_->cancel();
  log().debug("client connecting....");
  const uint64_t epoch = epoch_;
  const MqttCredentials login = credentials();
  Attempt last{Outcome::timedOut, "", std::nullopt};
  for (int i = 0; i < kConnectAttempts; ++i) {
    last = co_await attempt(login, epoch);
    if (last.outcome == Outcome::accepted || last.outcome == Outcome::cancelled) break;
  }
  if (last.outcome == Outcome::cancelled) co_return false;
  connecting_ = false;
  if (last.outcome == Outcome::accepted) {
    everAccepted_ = true;
    backoffSinceMs_.reset();
    toldFailures_.clear();
    log().debug("client connected");
    co_return true;
  }
  tellFailure(last);
  log().debug("ERROR client connection failed - disconnecting, status is " + last.status);
  onDisconnected();
  if (everAccepted_) scheduleReconnect();
  co_return false;
}

QCoro::Task<NotificationMqtt::Attempt> NotificationMqtt::attempt(MqttCredentials login, uint64_t epoch) {
  auto self = shared_from_this();
  // A connection of ours that is still saying goodbye would be taken over by the new one.
  for (const auto& old : std::vector<std::shared_ptr<MqttConnection>>(retiring_)) {
    co_await old->wait(MqttConnection::Until::ended, MqttConnection::kCloseGraceMs + kConnackWaitMs);
  }
  if (epoch != epoch_ || !client_) co_return Attempt{Outcome::cancelled, "cancelled", std::nullopt};
  std::weak_ptr<NotificationMqtt> weak = self;
  auto connection =
      MqttConnection::create(*client_, std::move(login),
                             [weak](const std::shared_ptr<MqttConnection>& from, const MqttConnection::Report& report) {
                               if (auto alive = weak.lock()) alive->handle(from, report);
                             });
  std::string error;
  if (!connection->open(error)) {
    co_return Attempt{Outcome::ended, error, classifyBrokerFailure(std::nullopt, connection->endReason(), error)};
  }
  if (connection_) retire(std::exchange(connection_, nullptr));
  connection_ = connection;
  co_await connection->wait(MqttConnection::Until::settled, kConnackWaitMs);
  if (epoch != epoch_) {
    retire(connection);
    co_return Attempt{Outcome::cancelled, "cancelled", std::nullopt};
  }
  if (connection->isUp()) co_return Attempt{Outcome::accepted, "", std::nullopt};

  const std::string silence = "no acknowledgement within " + std::to_string(kConnackWaitMs) + " ms";
  Attempt result{Outcome::timedOut, silence, BrokerFailure{BrokerFailureCause::other, silence}};
  if (auto refusal = connection->refusal()) {
    result = {Outcome::refused, MqttConnection::describeConnack(*refusal),
              classifyBrokerFailure(*refusal, std::nullopt, "")};
  } else if (connection->ended()) {
    result = {Outcome::ended, connection->endText(),
              classifyBrokerFailure(std::nullopt, connection->endReason(), connection->endText())};
  }
  if (connection_ == connection) connection_.reset();
  retire(connection);
  co_return result;
}

void NotificationMqtt::handle(const std::shared_ptr<MqttConnection>& connection, const MqttConnection::Report& report) {
  using Kind = MqttConnection::Report::Kind;
  // An end is handled for retired connections too, as this is what takes them out of retiring_.
  // Other reports from a connection that is no longer current are dropped, so that an old one can
  // neither deliver a message nor run the connected callback.
  if (report.kind == Kind::ended) {
    connectionEnded(connection);
    return;
  }
  if (connection != connection_) return;
  switch (report.kind) {
    case Kind::connack:
      if (report.code == 0) connectionAccepted(connection);
      break;
    case Kind::subscribed:
      if (auto topic = connection->takeSubscribedTopic(report.mid)) {
        log().debug("Subscription confirmed for topic " + *topic);
      }
      break;
    case Kind::message:
      if (onMessage_) guarded([&] { onMessage_(textOfPayload(report.payload)); });
      break;
    case Kind::oversized:
      log().error("MQTT message on " + report.topic + " refused: " + std::to_string(report.code) +
                  " bytes, more than the limit of " + std::to_string(MqttConnection::kMaxMessageBytes) + " bytes");
      break;
    case Kind::acknowledged:
    case Kind::ended:
      break;
  }
}

// Goes through a copy of subscriptions_, since subscribeOn may erase a topic from the set and so
// break the iteration. It serves the first connection as well: topics handed to subscribe before
// it was up are sent now.
void NotificationMqtt::connectionAccepted(const std::shared_ptr<MqttConnection>& connection) {
  // Clean sessions: the broker forgot the subscriptions of the previous connection.
  for (const auto& topic : std::set<std::string>(subscriptions_)) subscribeOn(*connection, topic);
  // The status goes out from here: a status topic the broker cannot take must not end the loop.
  if (onConnected_) guarded(onConnected_);
}

void NotificationMqtt::connectionEnded(const std::shared_ptr<MqttConnection>& connection) {
  retiring_.erase(std::remove(retiring_.begin(), retiring_.end(), connection), retiring_.end());
  if (connection != connection_) return;
  // An attempt that is waiting for this connection takes the end itself.
  if (!connection->accepted()) return;
  connection_.reset();
  // The library ends the connection with a protocol error when the broker acknowledges a
  // publish at quality of service 2 as if it were 1.
  if (retainQos_ == 2 && connection->endReason() == MOSQ_ERR_PROTOCOL && exactlyOnceSentOn_.lock() == connection) {
    // Reached only when this very connection carried a publish at level 2, so a protocol error on
    // another connection does not lower the level. The change holds until dropClient puts 2 back.
    retainQos_ = 1;
    log().warning("Notification mqtt: the broker broke off a publish at quality of service 2; retained messages go "
                  "at quality of service 1 from now on");
  }
  log().debug("Notification mqtt: connection lost - " + connection->endText() + ", reconnecting");
  scheduleReconnect();
}

void NotificationMqtt::scheduleReconnect() {
  if (!client_ || connecting_ || (reconnectTimer_ && reconnectTimer_->isActive())) return;
  std::weak_ptr<NotificationMqtt> weak = weak_from_this();
  const uint64_t epoch = epoch_;
  Clock& clock = Side::current().clock();
  // The start time is kept over a run of failed attempts, so the step grows with the time since
  // the loss; an accepted connection or stopConnection clears it. The first wait is drawn from 0
  // to 1000 ms.
  if (!backoffSinceMs_) backoffSinceMs_ = clock.elapsedMs();
  const int64_t step = reconnectStep(clock.elapsedMs() - *backoffSinceMs_);
  const int64_t waitMs = std::uniform_int_distribution<int64_t>(0, step)(jitter_);
  reconnectTimer_ = clock.singleShot(waitMs, [weak, epoch]() {
    if (auto alive = weak.lock()) spawn(alive->reconnect(epoch));
  });
}

void NotificationMqtt::tellFailure(const Attempt& attempt) {
  if (!attempt.failure || !client_ || !toldFailures_.insert(attempt.failure->cause).second) return;
  log().error("Notification mqtt: cannot connect to " + client_->host + ":" + std::to_string(client_->port) +
              (client_->secure ? " over TLS" : "") + " - " + attempt.failure->text());
}

int64_t NotificationMqtt::reconnectStep(int64_t sinceLossMs) {
  // The step of a backoff without random waits at that time: 1 s until 1 s after the loss, 2 s
  // until 3 s, 4 s until 7 s, ... up to the last. Counted by attempts, a run of short random waits
  // would raise the step early and keep a player away from a broker that is back for long.
  int64_t step = kFirstReconnectDelayMs;
  int64_t stepEnd = kFirstReconnectDelayMs;
  // stepEnd is the moment at which the current step stops applying. For 20000 ms the loop passes
  // the ends 1000, 3000, 7000 and 15000 and returns 16000; from 31000 ms on the doubled 32000 is
  // capped at 30000, which also ends the loop.
  while (sinceLossMs >= stepEnd && step < kMaxReconnectDelayMs) {
    step = std::min(step * 2, kMaxReconnectDelayMs);
    stepEnd += step;
  }
  return step;
}

QCoro::Task<> NotificationMqtt::reconnect(uint64_t epoch) {
  if (epoch != epoch_ || !client_ || connecting_ || isConnected()) co_return;
  auto self = shared_from_this();
  connecting_ = true;
  log().debug("client reconnecting....");
  const Attempt result = co_await attempt(credentials(), epoch);
  if (result.outcome == Outcome::cancelled) co_return;
  connecting_ = false;
  if (result.outcome == Outcome::accepted) {
    backoffSinceMs_.reset();
    toldFailures_.clear();
    log().debug("client connected");
    co_return;
  }
  tellFailure(result);
  log().debug("client reconnection failed - " + result.status);
  scheduleReconnect();
}

void NotificationMqtt::stopConnection() {
  // A suspended attempt is not stopped from here; it compares this number when it resumes and then
  // reports itself cancelled.
  ++epoch_;
  connecting_ = false;
  if (reconnectTimer_) reconnectTimer_->cancel();
  reconnectTimer_.reset();
  backoffSinceMs_.reset();
  if (connection_) retire(std::exchange(connection_, nullptr));
}

void NotificationMqtt::retire(std::shared_ptr<MqttConnection> connection) {
  connection->close();
  // A closing connection stays listed until its end is reported, so that attempt and disconnected
  // can wait for it. The search keeps a second retire of the same connection, as when a cancelled
  // attempt resumes after stopConnection, from listing it twice.
  if (!connection->ended() && std::find(retiring_.begin(), retiring_.end(), connection) == retiring_.end()) {
    retiring_.push_back(std::move(connection));
  }
}

void NotificationMqtt::dropClient() {
  client_.reset();
  subscriptions_.clear();
  everAccepted_ = false;
  retainQos_ = 2;
  toldFailures_.clear();
}

void NotificationMqtt::subscribe(const std::string& topic) {
  if (!client_ || !subscriptions_.insert(topic).second) return;
  // Without a connection the topic is subscribed when the next one is accepted.
  if (isConnected()) subscribeOn(*connection_, topic);
}

void NotificationMqtt::subscribeOn(MqttConnection& connection, const std::string& topic) {
  const int code = connection.subscribe(topic);
  if (code == MOSQ_ERR_SUCCESS) return;
  log().warning("Notification mqtt: subscribing to " + topic + " failed - " + MqttConnection::describe(code));
  // Other failures keep the topic, so connectionAccepted tries it again on the next connection; a
  // topic refused with these two codes would fail the same way each time.
  if (code == MOSQ_ERR_INVAL || code == MOSQ_ERR_MALFORMED_UTF8) subscriptions_.erase(topic);
}

void NotificationMqtt::unsubscribe(const std::string& topic) {
  subscriptions_.erase(topic);
  if (isConnected()) connection_->unsubscribeSoon(topic);
}

// Needs a current connection, which both callers check through isConnected. If the connection is
// lost in between, the message is dropped silently; other failures throw, and callers have to be
// ready for that.
void NotificationMqtt::publishWith(const std::string& topic, const std::string& text, int qos, bool retain) {
  if (qos == 2) exactlyOnceSentOn_ = connection_;
  const int code = connection_->publish(topic, text, qos, retain);
  if (code == MOSQ_ERR_SUCCESS || code == MOSQ_ERR_NO_CONN || code == MOSQ_ERR_CONN_LOST) return;
  throw std::invalid_argument("Publishing to topic " + topic + " failed - " + MqttConnection::describe(code));
}

void NotificationMqtt::publish(const std::string& topic, const std::string& text) {
  if (!isConnected()) return;
  // This counts UTF-16 units rather than bytes: a two-byte "é" adds 1 to the logged length.
  const auto length = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).size();
  log().debug("Publishing message of length(" + std::to_string(length) + ") to topic " + topic);
  publishWith(topic, text, 0, false);
}

void NotificationMqtt::publishRetain(const std::string& topic, const std::string& text) {
  if (!isConnected()) return;
  publishWith(topic, text, retainQos_, true);
}

void NotificationMqtt::disconnect() {
  if (!isConnected()) {
    // Keeps the client, but nothing reconnects behind the caller's back.
    stopConnection();
    return;
  }
  stopConnection();
  // From here on connect returns false until setup has supplied parameters again, and the
  // subscriptions are forgotten too.
  dropClient();
  onDisconnected();
}

QCoro::Task<> NotificationMqtt::disconnected(int64_t timeoutMs) {
  auto self = shared_from_this();
  // The copy is needed because connectionEnded takes connections out of retiring_ during these
  // waits.
  for (const auto& closing : std::vector<std::shared_ptr<MqttConnection>>(retiring_)) {
    co_await closing->wait(MqttConnection::Until::ended, timeoutMs);
  }
}

void NotificationMqtt::onDisconnected() {
  log().debug("OnDisconnected client callback - Client disconnection");
  Event(EventType::CHECK_CONNECTION).send(300);
  // The channel's status stays what the player is doing: "0" on the status topic is the last
  // will's to say, and the next connection publishes the status as it is.
}

}  // namespace korvanta

/*
 * Drives libmosquitto from the calling thread: a request is started, then loopUntil turns the
 * network loop until a callback has recorded the outcome. The callbacks write the connection
 * answer, acknowledged identifiers, received messages and the reason for a lost connection into
 * the object, where the waiting predicates read them. A connection has to be made before
 * subscribing or publishing. lost_ is never cleared, so a client that lost its connection stays
 * lost.
 */
#include "broker_client.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace korvanta::ctl {

namespace {

constexpr int kKeepAliveSeconds = 30;
constexpr int kQos = 1;

// MOSQ_ERR_ERRNO only says that the cause is in errno, which has to be read before another call
// changes it.
std::string describe(int code) {
  return code == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : std::string(mosquitto_strerror(code));
}

// Caps one network wait at 100 ms, so that loopUntil soon looks at the clock again: 2500 ms left
// gives 100 and 40 ms gives 40. A passed deadline gives 0, because mosquitto_loop takes a negative
// value as its default timeout.
int millisecondsLeft(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 100));
}

}  // namespace

// A null identifier lets the library pick a random one.
BrokerClient::BrokerClient() : mosq_(mosquitto_new(nullptr, true, this)) {
  if (!mosq_) throw std::runtime_error("cannot create an MQTT client");
  // The constructor gave this object to mosquitto_new, and the static callbacks get it back as
  // self.
  mosquitto_connect_callback_set(mosq_, &BrokerClient::onConnect);
  mosquitto_disconnect_callback_set(mosq_, &BrokerClient::onDisconnect);
  mosquitto_subscribe_callback_set(mosq_, &BrokerClient::onSubscribe);
  mosquitto_publish_callback_set(mosq_, &BrokerClient::onPublish);
  mosquitto_message_callback_set(mosq_, &BrokerClient::onMessage);
}

BrokerClient::~BrokerClient() { mosquitto_destroy(mosq_); }

template <class Done>
bool BrokerClient::loopUntil(Done done, Deadline deadline) {
  // The predicate is tested before lost_ and the deadline, so a result that arrived together with
  // a disconnect still counts.
  while (!done()) {
    if (lost_) {
      error_ = "connection to the broker lost: " + *lost_;
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    const int code = mosquitto_loop(mosq_, millisecondsLeft(deadline), 1);
    // onDisconnect may have stored a reason during this very call; the first reason is kept.
    if (code != MOSQ_ERR_SUCCESS && !lost_) lost_ = describe(code);
  }
  return true;
}

bool BrokerClient::connect(const BrokerAddress& broker, const std::string& user, const std::string& password,
                           Deadline deadline) {
  const std::string where = broker.text();
  if (!user.empty()) mosquitto_username_pw_set(mosq_, user.c_str(), password.empty() ? nullptr : password.c_str());
  // The asynchronous form lets the deadline cover the TCP connect as well.
  const int code = mosquitto_connect_async(mosq_, broker.host.c_str(), broker.port, kKeepAliveSeconds);
  if (code != MOSQ_ERR_SUCCESS) {
    error_ = "cannot reach the broker at " + where + ": " + describe(code);
    return false;
  }
  if (!loopUntil([this] { return connack_.has_value(); }, deadline)) {
    // Replaces the text set by loopUntil with one that names the address.
    error_ = lost_ ? "cannot reach the broker at " + where + ": " + *lost_
                   : "no answer from the broker at " + where + " in time";
    return false;
  }
  // A refusal can end the connection too, but connack_ is set by then, so the broker's own reason
  // is what gets reported.
  if (*connack_ != 0) {
    error_ = "the broker at " + where + " refused the connection: " + mosquitto_connack_string(*connack_);
    return false;
  }
  return true;
}

bool BrokerClient::subscribe(const std::string& topic, Deadline deadline) {
  int mid = 0;
  const int code = mosquitto_subscribe(mosq_, &mid, topic.c_str(), kQos);
  return acknowledged(code, mid, "the subscription to " + topic, deadline);
}

bool BrokerClient::publish(const std::string& topic, const std::string& payload, Deadline deadline) {
  int mid = 0;
  const int code = mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                                     kQos, false);
  return acknowledged(code, mid, "the message to " + topic, deadline);
}

bool BrokerClient::acknowledged(int code, int mid, const std::string& what, Deadline deadline) {
  if (code != MOSQ_ERR_SUCCESS) {
    error_ = "cannot send " + what + ": " + describe(code);
    return false;
  }
  // Subscriptions and publications can share one set, since the library numbers both from the same
  // sequence.
  if (!loopUntil([&] { return acknowledged_.count(mid) != 0; }, deadline)) {
    // After a lost connection loopUntil has already set the error, and that text is the more exact
    // one.
    if (!lost_) error_ = "the broker did not confirm " + what + " in time";
    return false;
  }
  return true;
}

std::optional<BrokerClient::Message> BrokerClient::next(Deadline deadline) {
  // Messages that came in while another call was waiting are already in received_, so a reply that
  // overtakes the publish acknowledgement is not missed.
  if (!loopUntil([this] { return taken_ < received_.size(); }, deadline)) return std::nullopt;
  return received_[taken_++];
}

void BrokerClient::disconnect() {
  if (mosquitto_disconnect(mosq_) != MOSQ_ERR_SUCCESS) return;
  // Lets the DISCONNECT packet leave.
  mosquitto_loop(mosq_, 0, 1);
}

void BrokerClient::onConnect(mosquitto*, void* self, int code) { static_cast<BrokerClient*>(self)->connack_ = code; }

void BrokerClient::onDisconnect(mosquitto*, void* self, int code) {
  auto& client = *static_cast<BrokerClient*>(self);
  if (code != 0 && !client.lost_) client.lost_ = describe(code);
}

void BrokerClient::onSubscribe(mosquitto*, void* self, int mid, int, const int*) {
  static_cast<BrokerClient*>(self)->acknowledged_.insert(mid);
}

void BrokerClient::onPublish(mosquitto*, void* self, int mid) { static_cast<BrokerClient*>(self)->acknowledged_.insert(mid); }

void BrokerClient::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
  // The library frees the message after the callback, so topic and payload are copied. The payload
  // is taken by its length, as it may hold zero bytes.
  const auto* bytes = static_cast<const char*>(message->payload);
  static_cast<BrokerClient*>(self)->received_.push_back(
      {message->topic, std::string(bytes, bytes + message->payloadlen), message->retain});
}

}  // namespace korvanta::ctl

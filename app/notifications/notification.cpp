#include "notifications/notification.h"

#include <algorithm>
#include <utility>

#include "notifications/command_payload.h"
#include "notifications/notification_mqtt.h"
#include "notifications/status_topic.h"
#include "runtime/wait.h"
#include "services/device.h"
#include "runtime/side.h"
#include "utilities/helpers.h"
#include "utilities/map_json_helper.h"
#include "utilities/random_wait.h"

namespace korvanta {

namespace {

Logger& log() { return Event::log(); }

// How much of a replaced command its warning quotes.
constexpr std::size_t kReplacedCommandCharacters = 200;

// Command members come from outside: dumping must not fail on text that is not UTF-8.
std::string jsonText(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::shared_ptr<Notification> Notification::instance() {
  ServiceLocator& locator = Side::current().locator();
  if (auto existing = locator.find<Notification>()) return existing;
  std::shared_ptr<Notification> created(new Notification());
  locator.registerSingleton(created);
  return created;
}

std::vector<std::string> Notification::subscribesOf(const Json& settings) {
  std::vector<std::string> topics;
  for (const auto& entry : MapExtGetObject::getList(settings, "subscribes")) {
    if (entry.is_string() && !entry.get_ref<const std::string&>().empty()) topics.push_back(entry.get<std::string>());
  }
  return topics;
}

std::optional<std::string> Notification::statusTopic() const { return statusTopicOf(settings_); }

QCoro::Task<> Notification::loadDeviceChanges(Json settings) {
  auto self = shared_from_this();
  settings_ = settings.is_object() ? std::move(settings) : Json::object();
  transportName_ = "mqtt";
  disconnect();
  // The check-in that brought these settings has just happened: their first connect needs none.
  acceptedBefore_ = false;
  if (!std::dynamic_pointer_cast<NotificationMqtt>(transport_)) transport_ = std::make_shared<NotificationMqtt>();
  std::string clientId;
  if (auto device = Side::current().locator().find<Device>()) {
    clientId = device->getInfo<std::string>("device_unique", "");
  }
  std::weak_ptr<Notification> weak = self;
  transport_->setup(settings_, clientId, [weak]() {
    if (auto alive = weak.lock()) alive->onConnected();
  });
  transport_->setOnMessage([weak](const std::string& text) {
    if (auto alive = weak.lock()) alive->handOver(text);
  });
  co_await connect();
}

void Notification::handOver(const std::string& text) {
  auto& pending = Side::current().pendingEvent();
  const auto waiting = pending.find(EventType::PROCESS_NOTIFICATION);
  // The warning quotes handingOver_, so it must come before the new text is stored. With messages
  // at 0 ms and 200 ms the first is lost, as its 500 ms have not run out.
  if (waiting != pending.end() && waiting->second && waiting->second->isActive()) {
    log().warning("Command message replaced by a later one before it was handled: " +
                  logExcerpt(handingOver_, kReplacedCommandCharacters));
  }
  handingOver_ = text;
  Event(EventType::PROCESS_NOTIFICATION, text).send(kMessageHandOverMs);
}

void Notification::onConnected() {
  if (std::exchange(acceptedBefore_, true)) {
    log().debug("Notification " + transportName_ + ": reconnected - checking in to catch up");
    Event(EventType::CHECK_IN).send(randomWaitMs(kReconnectCheckInSpreadMs));
  }
  Event(EventType::CHECK_CONNECTION).send(300);
  Event(EventType::NOTIFICATION_CONNECTED).send(300);
  sendStatus();
}

QCoro::Task<bool> Notification::connect() {
  if (!transport_) co_return false;
  auto self = shared_from_this();
  auto transport = transport_;
  const bool result = co_await transport->connect();
  // Without a broker there is nothing to connect to and nothing has gone wrong.
  const bool configured = !MapExtGetObject::get<std::string>(settings_, "host", "").empty();
  if (configured && (!connectedState_ || *connectedState_ != result)) {
    if (result) {
      log().debug("Notification " + transportName_ + ": client connected");
    } else {
      log().warning("Notification ERROR " + transportName_ + ": client connection failed");
    }
  }
  connectedState_ = result;
  // Also after a connect that the channel's settings did not start (a check-in that found
  // nothing new, after a first connect had failed): commands come only on subscribed topics.
  if (result && subscribedTopics_ != subscribesOf(settings_)) subscribeConfigured();
  co_return result;
}

void Notification::subscribeConfigured() {
  for (const auto& entry : MapExtGetObject::getList(settings_, "subscribes")) {
    if (!entry.is_string() || entry.get_ref<const std::string&>().empty()) {
      log().warning("Notification subscribes entry is not a topic: " + logExcerpt(jsonText(entry)));
    }
  }
  std::vector<std::string> previous = std::exchange(subscribedTopics_, {});
  // Topics still configured are struck from previous and the rest is unsubscribed: with a, b
  // before and b, c now, a remains and is dropped.
  for (const auto& topic : subscribesOf(settings_)) {
    previous.erase(std::remove(previous.begin(), previous.end(), topic), previous.end());
    log().debug("Subscribing to the " + topic + " topic");
    subscribedTopics_.push_back(topic);
    if (transport_) transport_->subscribe(topic);
  }
  if (!previous.empty()) unsubscribeAll(previous);
}

void Notification::unsubscribeAll(std::vector<std::string>& topics) {
  if (transport_) {
    for (const auto& topic : topics) transport_->unsubscribe(topic);
  }
  topics.clear();
}

void Notification::disconnect() {
  unsubscribeAll(subscribedTopics_);
  if (transport_) transport_->disconnect();
}

QCoro::Task<> Notification::disconnected(int64_t timeoutMs) {
  if (auto transport = transport_) co_await transport->disconnected(timeoutMs);
}

QCoro::Task<> Notification::listen(EventPtr event) {
  if (!event) co_return;
  const Json& object = event->object;
  switch (event->type()) {
    case EventType::NOTIFICATION_STATUS: {
      const int64_t status = MapExtGetObject::get<int64_t>(object, "status", currentStatus_);
      const bool onlyHigher = MapExtGetObject::get<bool>(object, "onlyHigher", false);
      // With onlyHigher and a current status of 4, a 3 or a 4 is ignored and a 5 goes on to
      // sendStatus. A missing "status" falls back to the current one and so changes nothing.
      if (!onlyHigher || currentStatus_ < status) sendStatus(status);
      break;
    }
    case EventType::NOTIFICATION_RESPONSE: {
      if (!transport_) break;
      const std::string topic = MapExtGetObject::get<std::string>(object, "topic", "");
      if (!topic.empty()) publish(topic, jsonText(object));
      break;
    }
    case EventType::NETWORK_CONNECTION: {
      if (!transport_) break;
      if (!MapExtGetObject::get<bool>(object, "connected", false) || transport_->isConnected()) break;
      co_await afterNetworkReturn(weak_from_this());
      break;
    }
    default:
      break;
  }
}

QCoro::Task<> Notification::afterNetworkReturn(std::weak_ptr<Notification> weak) {
  co_await sleepFor(kNetworkReturnWaitMs);
  auto self = weak.lock();
  // During the 5 s the channel may have gone away or the transport may have reconnected by itself,
  // so the conditions are checked again.
  if (!self || !self->transport_ || self->transport_->isConnected()) co_return;
  co_await self->connect();
}

void Notification::processNotificationPayload(const std::string& text) {
  readCommandPayload(text, [](Command&& command) {
    Event(command.type, std::move(command.data), std::move(command.response)).send(command.delayMs);
  });
}

void Notification::sendStatus(std::optional<int64_t> status) {
  // Without an argument the current number is published even if unchanged, which onConnected needs
  // for a new connection. With one, an equal number is not sent again while connected. A 6 given
  // while the transport is down is recorded at the end of this method and goes out with the next
  // onConnected.
  if (transport_ && (!status || transport_->isConnected())) {
    if (status && *status == currentStatus_) return;
    const auto topic = statusTopic();
    if (transport_->isConnected() && topic) {
      if (status) currentStatus_ = *status;
      publishRetain(*topic, std::to_string(currentStatus_));
    }
    return;
  }
  if (status) currentStatus_ = *status;
}

void Notification::publish(const std::string& topic, const std::string& text) {
  if (transport_) transport_->publish(topic, text);
}

void Notification::publishRetain(const std::string& topic, const std::string& text) {
  if (transport_) transport_->publishRetain(topic, text);
}

}  // namespace korvanta

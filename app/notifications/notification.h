#pragma once

#include <QCoroTask>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "notifications/notification_interface.h"
#include "runtime/event.h"

namespace korvanta {

// The service worker's command channel: connects the transport from the device setting
// "notification", keeps the topic subscriptions, turns received command messages into events,
// publishes replies and keeps and publishes the player's status number.
//
// One per side, made on first use and registered in the side's locator. Everything runs on the
// owning side's thread; the transport hands its callbacks over to that thread.
class Notification : public std::enable_shared_from_this<Notification> {
 public:
  static constexpr int64_t kInitialStatus = 4;
  // How long after the network's return a connect waits.
  static constexpr int64_t kNetworkReturnWaitMs = 5000;
  // Received messages become PROCESS_NOTIFICATION this much later.
  static constexpr int64_t kMessageHandOverMs = 500;
  // Commands sent while the channel was down are lost (clean session, quality of service 0):
  // every reconnection of the same settings is followed by one check-in, after a random wait of
  // up to this much so that a fleet that comes back together does not check in together.
  static constexpr int64_t kReconnectCheckInSpreadMs = 10000;

  // The current side's instance.
  static std::shared_ptr<Notification> instance();

  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  // Takes the channel settings (the device setting "notification"), sets the transport up
  // afresh from them, connects and subscribes their "subscribes".
  QCoro::Task<> loadDeviceChanges(Json settings);
  // Connects the transport; false without one. A change of the result is logged. Once
  // connected, the topics of "subscribes" are subscribed (and others unsubscribed) unless they
  // are already.
  QCoro::Task<bool> connect();
  // Unsubscribes every topic and disconnects; the transport stays.
  void disconnect();
  // Completes once the transport's goodbye has left, at the latest after `timeoutMs`.
  QCoro::Task<> disconnected(int64_t timeoutMs);
  // Unsubscribes each topic on the transport and empties the list.
  void unsubscribeAll(std::vector<std::string>& topics);
  // The channel's reactions to NOTIFICATION_STATUS, NOTIFICATION_RESPONSE and
  // NETWORK_CONNECTION; other events are ignored.
  QCoro::Task<> listen(EventPtr event);

  // Turns a command message (a JSON array of command objects) into events of the current side.
  static void processNotificationPayload(const std::string& text);

  // Publishes the status (retained, on the status topic) when it can; a status given while the
  // transport is down is only recorded, and the on-connected callback publishes it later.
  void sendStatus(std::optional<int64_t> status = std::nullopt);
  // "status-topic" when set, else the first topic of "subscribes" followed by "/status"; none
  // when there is neither.
  std::optional<std::string> statusTopic() const;
  // The string entries of "subscribes", in order.
  static std::vector<std::string> subscribesOf(const Json& settings);

  // Forwarded to the transport, if there is one.
  void publish(const std::string& topic, const std::string& text);
  void publishRetain(const std::string& topic, const std::string& text);

  int64_t currentStatus() const { return currentStatus_; }
  const std::vector<std::string>& subscribedTopics() const { return subscribedTopics_; }
  std::optional<bool> connectedState() const { return connectedState_; }
  const Json& settings() const { return settings_; }
  std::shared_ptr<NotificationInterface> transport() const { return transport_; }

 private:
  Notification() = default;

  // Subscribes the configured topics and unsubscribes those that are no longer configured.
  void subscribeConfigured();
  // The wait holds no reference: a channel that goes away meanwhile is not kept for it.
  static QCoro::Task<> afterNetworkReturn(std::weak_ptr<Notification> weak);
  void onConnected();
  // Hands a received message on after the hand-over delay; one still waiting is replaced, and
  // that is logged so that an operator can tell why a command had no effect.
  void handOver(const std::string& text);

  std::optional<bool> connectedState_;
  std::vector<std::string> subscribedTopics_;
  std::shared_ptr<NotificationInterface> transport_;
  Json settings_ = Json::object();
  std::string transportName_;
  int64_t currentStatus_ = kInitialStatus;
  std::string handingOver_;  // the text of the last message handed on
  // A connection of the current settings was accepted before: the next one is a reconnection.
  bool acceptedBefore_ = false;
};

}  // namespace korvanta

#pragma once

#include <QCoroTask>
#include <functional>
#include <optional>
#include <string>

#include "runtime/event.h"

namespace korvanta {

// The visible part of a push message: shown by the system, never by the player.
struct PushNotification {
  std::string title;
  std::string body;
};

// A push message: its data map (member "payload" carries a command message) and, when the
// sender gave one, a notification.
struct PushMessage {
  Json data = Json::object();
  std::optional<PushNotification> notification;
};

// A push-message client (Firebase Cloud Messaging). Failures of its asynchronous operations
// reach the awaiting caller.
class PushClient {
 public:
  using MessageHandler = std::function<void(const PushMessage& message)>;

  virtual ~PushClient() = default;

  // Whether this platform has a push-message service at all.
  virtual bool isAvailable() const = 0;

  // Initialises the client's default application.
  virtual QCoro::Task<> initialise() = 0;
  virtual QCoro::Task<> setAutoInitEnabled(bool enabled) = 0;
  // Export of message-delivery metrics to BigQuery.
  virtual QCoro::Task<> setDeliveryMetricsExportToBigQuery(bool enabled) = 0;
  virtual QCoro::Task<> subscribeToTopic(std::string topic) = 0;
  virtual QCoro::Task<> unsubscribeFromTopic(std::string topic) = 0;

  // The message that launched the application, if one did.
  virtual QCoro::Task<std::optional<PushMessage>> initialMessage() = 0;
  // Each call adds a handler; every handler gets every message.
  // Messages received while the application is in the foreground.
  virtual void onForegroundMessage(MessageHandler handler) = 0;
  // Messages whose notification the user opened the application with.
  virtual void onMessageOpenedApp(MessageHandler handler) = 0;
  // Messages received while the application is in the background; one handler, the last given.
  virtual void setBackgroundHandler(MessageHandler handler) = 0;
};

}  // namespace korvanta

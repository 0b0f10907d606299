#pragma once

#include <QCoroTask>
#include <memory>
#include <string>

#include "notifications/notification_interface.h"
#include "notifications/push_client.h"

namespace korvanta {

// A receive-only transport of the command channel over push messages: a foreground message's
// data member "payload" is a command message; topics are push topics. It publishes nothing and
// never counts as connected. The command channel does not select it.
//
// Settings key: "firebase_fcm_big_query" (default true) switches the export of delivery metrics
// to BigQuery on.
class FirebaseMsg final : public NotificationInterface {
 public:
  explicit FirebaseMsg(std::shared_ptr<PushClient> client);

  // Starts setupAsync; a failure of the push client is logged.
  void setup(const Json& settings, const std::string& clientId, OnConnected onConnected) override;
  // Initialises the push client (once per side), calls onConnected and from then on hands the
  // "payload" of every foreground message to the message callback. On a platform without push
  // messages it logs a warning and does nothing else. Failures of the push client reach the caller.
  QCoro::Task<> setupAsync(Json settings, OnConnected onConnected);
  // The first call on a side initialises the push client, switches automatic initialisation on
  // and registers the background handler; later calls do nothing.
  static QCoro::Task<> initialFirebase(std::shared_ptr<PushClient> client);

  void setOnMessage(OnMessage onMessage) override;
  // True, whether or not the push service is reachable.
  QCoro::Task<bool> connect() override;
  bool isConnected() const override { return false; }
  // Start the push client's operation; a failure is logged.
  void subscribe(const std::string& topic) override;
  void unsubscribe(const std::string& topic) override;
  // Push topics take no replies or status: nothing is sent.
  void publish(const std::string&, const std::string&) override {}
  void publishRetain(const std::string&, const std::string&) override {}
  void disconnect() override {}

  // Logs a message received in the background; it is not run as a command.
  void notifyBackgroundMsg(const PushMessage& message) const;

 private:
  std::shared_ptr<PushClient> client_;
  // Shared with the handlers given to the push client, which may outlive this object.
  std::shared_ptr<OnMessage> onMessage_;
};

// The handler of messages received in the background.
void backgroundMessageHandler(std::shared_ptr<PushClient> client, const PushMessage& message);

}  // namespace korvanta

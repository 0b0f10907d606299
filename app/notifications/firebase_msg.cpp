/*
 * Hands the payload of foreground push messages to a callback; other messages are only logged.
 * setup runs setupAsync as a detached task, which initialises the client through initialFirebase,
 * reports the connection and then installs the handlers for foreground and opened messages. Those
 * that need the callback share its holder with this object, so setOnMessage takes effect before or
 * after setup.
 */
#include "notifications/firebase_msg.h"

#include "runtime/side.h"
#include "runtime/task.h"
#include "utilities/map_json_helper.h"

namespace korvanta {

namespace {

// Registered in a side's locator once that side has initialised its push client.
struct PushClientInitialised {};

void logNotification(const char* prefix, const PushMessage& message) {
  if (!message.notification) return;
  Event::log().debug(std::string(prefix) + " title: " + message.notification->title +
                     ", message: " + message.notification->body);
}

void logData(const PushMessage& message) { Event::log().debug("FORGRD data: " + message.data.dump()); }

}  // namespace

FirebaseMsg::FirebaseMsg(std::shared_ptr<PushClient> client)
    : client_(std::move(client)), onMessage_(std::make_shared<OnMessage>()) {}

void FirebaseMsg::setup(const Json& settings, const std::string&, OnConnected onConnected) {
  spawn(setupAsync(settings, std::move(onConnected)));
}

// The settings are taken by value because a reference could dangle once the coroutine is
// suspended.
QCoro::Task<> FirebaseMsg::setupAsync(Json settings, OnConnected onConnected) {
  // This object may go while the push client is busy: only these copies are used after a wait.
  const auto client = client_;
  const auto onMessage = onMessage_;
  if (!client->isAvailable()) {
    Event::log().warning("Push messages are not available on this platform");
    co_return;
  }
  co_await initialFirebase(client);
  const bool bigQuery = MapExtGetObject::get<bool>(settings, "firebase_fcm_big_query", true);
  if (bigQuery) co_await client->setDeliveryMetricsExportToBigQuery(true);
  if (onConnected) onConnected();

  // The client is a parameter, not a capture: parameters live in the coroutine's frame, while
  // captures would go with the temporary lambda. The task is spawned rather than awaited, so the
  // handlers below are installed without waiting for the initial message.
  spawn([](std::shared_ptr<PushClient> client) -> QCoro::Task<> {
    const auto initial = co_await client->initialMessage();
    if (initial) logNotification("TERMNAT", *initial);
  }(client));

  client->onForegroundMessage([onMessage](const PushMessage& message) {
    logNotification("FORGRD", message);
    // A message without "payload" still reaches the callback, as an empty string.
    const auto payload = MapExtGetObject::get<std::string>(message.data, "payload", "");
    if (*onMessage) (*onMessage)(payload);
  });
  client->onMessageOpenedApp([](const PushMessage& message) {
    logNotification("OP_BKGRD", message);
    logData(message);
  });
}

QCoro::Task<> FirebaseMsg::initialFirebase(std::shared_ptr<PushClient> client) {
  auto& locator = Side::current().locator();
  if (locator.isRegistered<PushClientInitialised>()) co_return;
  // Registered before the first wait, so a second call during initialisation returns at once
  // instead of initialising the client again.
  locator.registerSingleton(std::make_shared<PushClientInitialised>());
  co_await client->initialise();
  co_await client->setAutoInitEnabled(true);
  // Weak: the client keeps its handler, which must not keep the client.
  client->setBackgroundHandler([weak = std::weak_ptr<PushClient>(client)](const PushMessage& message) {
    if (auto client = weak.lock()) backgroundMessageHandler(std::move(client), message);
  });
}

void FirebaseMsg::setOnMessage(OnMessage onMessage) { *onMessage_ = std::move(onMessage); }

QCoro::Task<bool> FirebaseMsg::connect() { co_return true; }

void FirebaseMsg::subscribe(const std::string& topic) { spawn(client_->subscribeToTopic(topic)); }

void FirebaseMsg::unsubscribe(const std::string& topic) { spawn(client_->unsubscribeFromTopic(topic)); }

void FirebaseMsg::notifyBackgroundMsg(const PushMessage& message) const {
  logNotification("BKGRD", message);
  logData(message);
}

void backgroundMessageHandler(std::shared_ptr<PushClient> client, const PushMessage& message) {
  // The temporary object serves only for logging: setup is not run on it and its callback stays
  // empty.
  FirebaseMsg(std::move(client)).notifyBackgroundMsg(message);
}

}  // namespace korvanta

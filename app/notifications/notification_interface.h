#pragma once

#include <QCoroTask>
#include <cstdint>
#include <functional>
#include <string>

#include "runtime/event.h"

namespace korvanta {

// A transport of the command channel: connects to the server's messaging, delivers received
// command messages as text and publishes replies and the status.
class NotificationInterface {
 public:
  using OnConnected = std::function<void()>;
  using OnMessage = std::function<void(const std::string& text)>;

  virtual ~NotificationInterface() = default;

  virtual void setup(const Json& settings, const std::string& clientId, OnConnected onConnected) = 0;
  virtual void setOnMessage(OnMessage onMessage) = 0;
  virtual QCoro::Task<bool> connect() = 0;
  virtual bool isConnected() const = 0;
  virtual void subscribe(const std::string& topic) = 0;
  virtual void unsubscribe(const std::string& topic) = 0;
  virtual void publish(const std::string& topic, const std::string& text) = 0;
  virtual void publishRetain(const std::string& topic, const std::string& text) = 0;
  virtual void disconnect() = 0;
  // Completes once the goodbye of a disconnect has left, at the latest after `timeoutMs`; at
  // once for a transport that has none to send.
  virtual QCoro::Task<> disconnected(int64_t /*timeoutMs*/) { co_return; }
};

}  // namespace korvanta

#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "broker_address.h"

struct mosquitto;
struct mosquitto_message;

namespace korvanta::ctl {

using Deadline = std::chrono::steady_clock::time_point;

// A blocking MQTT client for a short-lived command-line program: every call runs the client's
// network loop on the calling thread until its step is done or the deadline passes. When a call
// fails, error() says why.
class BrokerClient {
 public:
  struct Message {
    std::string topic;
    std::string payload;
    bool retain = false;
  };

  BrokerClient();
  ~BrokerClient();
  BrokerClient(const BrokerClient&) = delete;
  BrokerClient& operator=(const BrokerClient&) = delete;

  // Connects with a clean session; an empty user sends no credentials.
  bool connect(const BrokerAddress& broker, const std::string& user, const std::string& password,
               Deadline deadline);
  // Subscribes at quality of service 1 and waits for the broker's acknowledgement.
  bool subscribe(const std::string& topic, Deadline deadline);
  // Publishes at quality of service 1, not retained, and waits until the broker has it.
  bool publish(const std::string& topic, const std::string& payload, Deadline deadline);
  // The next message received on a subscribed topic, or none by the deadline (or when the
  // connection is lost: then error() is set).
  std::optional<Message> next(Deadline deadline);
  void disconnect();

  const std::string& error() const { return error_; }

 private:
  static void onConnect(mosquitto*, void* self, int code);
  static void onDisconnect(mosquitto*, void* self, int code);
  static void onSubscribe(mosquitto*, void* self, int mid, int count, const int* granted);
  static void onPublish(mosquitto*, void* self, int mid);
  static void onMessage(mosquitto*, void* self, const mosquitto_message* message);

  // After a subscribe or publish request: waits for the broker's acknowledgement of `mid`.
  bool acknowledged(int code, int mid, const std::string& what, Deadline deadline);
  // Runs the network loop until `done` holds; false at the deadline or on a lost connection
  // (which sets error()).
  template <class Done>
  bool loopUntil(Done done, Deadline deadline);

  mosquitto* mosq_ = nullptr;
  std::optional<int> connack_;
  // Why the connection ended, once it has.
  std::optional<std::string> lost_;
  std::set<int> acknowledged_;
  std::vector<Message> received_;
  size_t taken_ = 0;
  std::string error_;
};

}  // namespace korvanta::ctl

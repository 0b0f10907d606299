#pragma once

#include <QObject>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "services/clock.h"

struct mosquitto;

namespace korvanta {

// What identifies an MQTT client: a connection made with other parameters is another client.
struct MqttParameters {
  std::string host;
  int port = 1883;
  bool secure = false;
  int keepAlive = 20;
  std::string clientId;
  // The last will "0" (quality of service 1, retained) goes to this topic.
  std::optional<std::string> willTopic;

  bool operator==(const MqttParameters&) const = default;
};

struct MqttCredentials {
  std::optional<std::string> user;
  std::optional<std::string> password;
};

// One libmosquitto connection (protocol 3.1, clean session): one connect, then the library's
// network thread until the connection ends. Reports of that thread are copied and handed to the
// thread that opened the connection, in order; nothing of ours is touched from the network
// thread. A connection that ends is never reopened by the library: its owner decides.
//
// Held by std::shared_ptr; it must be made, used and released on one thread.
class MqttConnection : public std::enable_shared_from_this<MqttConnection> {
 public:
  struct Report {
    enum class Kind { connack, ended, subscribed, message };
    Kind kind;
    // connack: the broker's return code; ended: the library's reason (0 when asked for).
    int code = 0;
    int mid = 0;
    std::string topic;
    // message: the payload; ended: the library's error messages, if it gave any.
    std::string payload;
  };
  using Handler = std::function<void(const std::shared_ptr<MqttConnection>&, const Report&)>;

  // The system's trust store, searched for the broker's issuer when TLS is on.
  static constexpr const char* kSystemCaPath = "/etc/ssl/certs";

  static std::shared_ptr<MqttConnection> create(MqttParameters parameters, MqttCredentials credentials,
                                                Handler handler);
  ~MqttConnection();
  MqttConnection(const MqttConnection&) = delete;
  MqttConnection& operator=(const MqttConnection&) = delete;

  // Starts connecting and the network thread. False, with the library's reason in `error`, when
  // the connection cannot even start; it has then ended.
  bool open(std::string& error);
  // Asks the connection to end (DISCONNECT when it is up); an `ended` report follows.
  void close();

  bool accepted() const { return accepted_; }
  bool ended() const { return ended_; }
  bool isUp() const { return accepted_ && !ended_ && !closing_; }
  // The broker's refusal, if it refused.
  std::optional<int> refusal() const { return refusal_; }
  std::optional<int> endReason() const { return endReason_; }
  // Why it ended, in words.
  std::string endText() const { return endText_ ? *endText_ : endReason_ ? describe(*endReason_) : ""; }
  // The subscribed topic that a `subscribed` report's mid stands for.
  std::optional<std::string> takeSubscribedTopic(int mid);

  // libmosquitto result codes (MOSQ_ERR_SUCCESS on success).
  int subscribe(const std::string& topic);
  int unsubscribe(const std::string& topic);
  int publish(const std::string& topic, const std::string& payload, int qos, bool retain);

  // Suspends until the connection is accepted, refused or ended, or `timeoutMs` pass on the
  // side's clock, or release() is called.
  auto settled(int64_t timeoutMs) {
    struct Awaiter {
      MqttConnection& connection;
      int64_t timeoutMs;
      bool await_ready() const noexcept { return connection.isSettled(); }
      void await_suspend(std::coroutine_handle<> handle) { connection.suspend(handle, timeoutMs); }
      void await_resume() const noexcept {}
    };
    return Awaiter{*this, timeoutMs};
  }
  // Resumes a settled() waiter from the event loop.
  void release();

  static std::string describe(int libraryCode);
  static std::string describeConnack(int code);

 private:
  MqttConnection(MqttParameters parameters, MqttCredentials credentials, Handler handler);
  friend struct MqttCallbacks;

  // Posted by the network thread; runs on the owning thread.
  void deliver(const Report& report);
  void join();
  bool isSettled() const { return accepted_ || refusal_ || ended_; }
  void suspend(std::coroutine_handle<> handle, int64_t timeoutMs);
  void resumeWaiter();

  MqttParameters parameters_;
  MqttCredentials credentials_;
  Handler handler_;
  mosquitto* mosq_ = nullptr;
  // Read by the network thread; set before it starts and never changed while it runs.
  QObject* context_ = nullptr;
  std::weak_ptr<MqttConnection> self_;
  std::thread::id ownerThread_;

  bool threadRunning_ = false;
  bool accepted_ = false;
  bool closing_ = false;
  bool ended_ = false;
  std::optional<int> refusal_;
  std::optional<int> endReason_;
  std::optional<std::string> endText_;
  // The library's errors while open() runs.
  std::string openErrors_;
  std::map<int, std::string> pendingSubscriptions_;
  std::coroutine_handle<> waiter_;
  std::shared_ptr<Timer> waitTimer_;
};

}  // namespace korvanta

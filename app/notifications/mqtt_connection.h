#pragma once

#include <QCoroTask>
#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "runtime/clock.h"
#include "runtime/notifier.h"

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
    // acknowledged: an unsubscription or a publication of quality of service 1 or 2 completed;
    // oversized: a message larger than kMaxMessageBytes arrived and was dropped uncopied.
    enum class Kind { connack, ended, subscribed, acknowledged, message, oversized };
    Kind kind;
    // connack: the broker's return code; ended: the library's reason (0 when asked for);
    // oversized: the message's size in bytes.
    int code = 0;
    int mid = 0;
    std::string topic;
    // message: the payload; ended: the library's error messages, if it gave any.
    std::string payload;
  };
  using Handler = std::function<void(const std::shared_ptr<MqttConnection>&, const Report&)>;

  // The system's trust store, searched for the broker's issuer when TLS is on.
  static constexpr const char* kSystemCaPath = "/etc/ssl/certs";
  // How long a close waits for the broker's outstanding acknowledgements.
  static constexpr int64_t kCloseGraceMs = 2000;
  // The largest message handed on. The library has no limit of its own for protocol 3.1 and
  // receives each message whole; a larger one is dropped before it is copied for our thread.
  static constexpr int kMaxMessageBytes = 1024 * 1024;

  static std::shared_ptr<MqttConnection> create(MqttParameters parameters, MqttCredentials credentials,
                                                Handler handler);
  ~MqttConnection();
  MqttConnection(const MqttConnection&) = delete;
  MqttConnection& operator=(const MqttConnection&) = delete;

  // Starts connecting and the network thread. False, with the library's reason in `error`, when
  // the connection cannot even start; it has then ended.
  bool open(std::string& error);
  // Asks the connection to end: DISCONNECT once the broker has acknowledged what it was sent
  // (the library drops the connection without a DISCONNECT, and so fires the last will, when an
  // acknowledgement comes in after it), at the latest after kCloseGraceMs. An `ended` report
  // follows.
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
  // Unsubscribes on the event loop's next turn, unless the connection is closing by then: a
  // goodbye right after (a clean session forgets its subscriptions anyway) then has no
  // acknowledgement to wait for.
  void unsubscribeSoon(const std::string& topic);
  int publish(const std::string& topic, const std::string& payload, int qos, bool retain);

  enum class Until {
    settled,  // accepted, refused, ended, or asked to close
    ended,    // its network thread is gone
  };
  // Until the connection reaches the state, or `timeoutMs` pass on the side's clock.
  QCoro::Task<> wait(Until until, int64_t timeoutMs);

  static std::string describe(int libraryCode);
  static std::string describeConnack(int code);

 private:
  MqttConnection(MqttParameters parameters, MqttCredentials credentials, Handler handler);
  friend struct MqttCallbacks;

  // Posted by the network thread; runs on the owning thread.
  void deliver(const Report& report);
  void join();
  void disconnectNow();
  bool reached(Until until) const;
  // Tells the waits whose state has come.
  void notifyReached();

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
  // Message ids whose acknowledgement has not come yet.
  std::set<int> awaiting_;
  bool disconnectSent_ = false;
  std::shared_ptr<Timer> closeTimer_;
  Notifier settledReached_;
  Notifier endedReached_;
};

}  // namespace korvanta

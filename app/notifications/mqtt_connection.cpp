#include "notifications/mqtt_connection.h"

#include <mosquitto.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <QMetaObject>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "runtime/event.h"
#include "runtime/side.h"
#include "runtime/wait.h"

namespace korvanta {

namespace {

void initialiseLibrary() {
  static const int initialised = mosquitto_lib_init();
  (void)initialised;
}

}  // namespace

// The library calls these on its network thread (and a few on the owning thread, from inside
// its own calls): they only copy what they are given and post it to the owning thread. The
// connection outlives its thread (its destructor joins it), so the context and the weak
// reference read here stay valid for as long as the thread runs.
struct MqttCallbacks {
  static void post(QObject* context, const std::weak_ptr<MqttConnection>& weak, MqttConnection::Report report) {
    QMetaObject::invokeMethod(
        context,
        [weak, report = std::move(report)]() {
          if (auto alive = weak.lock()) alive->deliver(report);
        },
        Qt::QueuedConnection);
  }
  static void post(void* owner, MqttConnection::Report report) {
    auto* connection = static_cast<MqttConnection*>(owner);
    post(connection->context_, connection->self_, std::move(report));
  }

  // Reports the end of a network thread when the thread exits: some failures (a refused TLS
  // handshake) end the library's thread without a disconnect callback.
  struct ThreadWatch {
    QObject* context;
    std::weak_ptr<MqttConnection> connection;
    int reason = MOSQ_ERR_UNKNOWN;
    std::string errors;
    ~ThreadWatch() {
      post(context, connection, {MqttConnection::Report::Kind::ended, reason, 0, {}, std::move(errors)});
    }
  };
  static inline thread_local std::unique_ptr<ThreadWatch> watch_;

  // The watch of the calling network thread; none on the owning thread.
  static ThreadWatch* watch(void* owner) {
    auto* connection = static_cast<MqttConnection*>(owner);
    if (std::this_thread::get_id() == connection->ownerThread_) return nullptr;
    if (!watch_) watch_.reset(new ThreadWatch{connection->context_, connection->self_, MOSQ_ERR_UNKNOWN, {}});
    return watch_.get();
  }

  static void onConnect(mosquitto*, void* owner, int code) {
    watch(owner);
    post(owner, {MqttConnection::Report::Kind::connack, code, 0, {}, {}});
  }

  static void onDisconnect(mosquitto* mosq, void* owner, int reason) {
    if (auto* thread = watch(owner)) {
      thread->reason = reason;
      // The system call's own reason ("Connection refused") is readable only on this thread.
      if (reason == MOSQ_ERR_ERRNO && errno != 0 && thread->errors.empty()) thread->errors = std::strerror(errno);
      // Left alone, the library would reconnect from this thread with blocking socket calls;
      // the owner reconnects instead, and the thread ends here.
      if (reason != MOSQ_ERR_SUCCESS) mosquitto_disconnect(mosq);
      return;
    }
    post(owner, {MqttConnection::Report::Kind::ended, reason, 0, {}, {}});
  }

  static void onSubscribe(mosquitto*, void* owner, int mid, int, const int*) {
    watch(owner);
    post(owner, {MqttConnection::Report::Kind::subscribed, 0, mid, {}, {}});
  }

  static void onAcknowledged(mosquitto*, void* owner, int mid) {
    watch(owner);
    post(owner, {MqttConnection::Report::Kind::acknowledged, 0, mid, {}, {}});
  }

  static void onMessage(mosquitto*, void* owner, const mosquitto_message* message) {
    watch(owner);
    const char* topic = message->topic ? message->topic : "";
    if (message->payloadlen > MqttConnection::kMaxMessageBytes) {
      post(owner, {MqttConnection::Report::Kind::oversized, message->payloadlen, message->mid, topic, {}});
      return;
    }
    std::string payload;
    if (message->payload && message->payloadlen > 0) {
      payload.assign(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
    }
    post(owner, {MqttConnection::Report::Kind::message, 0, message->mid, topic, std::move(payload)});
  }

  // The library's errors say why a connection failed; they are kept for the end report.
  static void onLog(mosquitto* mosq, void* owner, int level, const char* text) {
    auto* thread = watch(owner);
    if (level != MOSQ_LOG_ERR || !text) return;
    // On the owning thread the library is inside one of our calls (a connect that fails at once).
    std::string& errors = thread ? thread->errors : static_cast<MqttConnection*>(owner)->openErrors_;
    if (errors.size() > 500) return;
    if (!errors.empty()) errors += " ";
    errors += text;
    // OpenSSL's queue says only "certificate verify failed"; the session knows which check failed.
    auto* ssl = static_cast<SSL*>(mosquitto_ssl_get(mosq));
    const long verified = ssl ? SSL_get_verify_result(ssl) : X509_V_OK;
    // A name the library refused leaves OpenSSL only "unspecified": the library said it already.
    if (verified != X509_V_OK && verified != X509_V_ERR_UNSPECIFIED && errors.find(kVerifyNote) == std::string::npos) {
      errors += std::string(" ") + kVerifyNote + X509_verify_cert_error_string(verified) + ")";
    }
  }
  static constexpr const char* kVerifyNote = "(certificate: ";
};

std::shared_ptr<MqttConnection> MqttConnection::create(MqttParameters parameters, MqttCredentials credentials,
                                                       Handler handler) {
  std::shared_ptr<MqttConnection> connection(
      new MqttConnection(std::move(parameters), std::move(credentials), std::move(handler)));
  connection->self_ = connection;
  return connection;
}

MqttConnection::MqttConnection(MqttParameters parameters, MqttCredentials credentials, Handler handler)
    : parameters_(std::move(parameters)),
      credentials_(std::move(credentials)),
      handler_(std::move(handler)),
      context_(new QObject()),
      ownerThread_(std::this_thread::get_id()) {
  initialiseLibrary();
  const char* id = parameters_.clientId.empty() ? nullptr : parameters_.clientId.c_str();
  mosq_ = mosquitto_new(id, true, this);
  if (!mosq_) return;
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V31);
  mosquitto_connect_callback_set(mosq_, &MqttCallbacks::onConnect);
  mosquitto_disconnect_callback_set(mosq_, &MqttCallbacks::onDisconnect);
  mosquitto_subscribe_callback_set(mosq_, &MqttCallbacks::onSubscribe);
  mosquitto_unsubscribe_callback_set(mosq_, &MqttCallbacks::onAcknowledged);
  mosquitto_publish_callback_set(mosq_, &MqttCallbacks::onAcknowledged);
  mosquitto_message_callback_set(mosq_, &MqttCallbacks::onMessage);
  mosquitto_log_callback_set(mosq_, &MqttCallbacks::onLog);
}

MqttConnection::~MqttConnection() {
  if (mosq_) {
    if (threadRunning_) {
      mosquitto_disconnect(mosq_);
      mosquitto_loop_stop(mosq_, false);
    }
    mosquitto_destroy(mosq_);
  }
  if (closeTimer_) closeTimer_->cancel();
  // Reports may still be queued for the context (and this may run inside one of them).
  context_->deleteLater();
}

bool MqttConnection::open(std::string& error) {
  auto fail = [&](int code, std::string text) {
    ended_ = true;
    endReason_ = code;
    error = std::move(text);
    return false;
  };
  if (!mosq_) return fail(MOSQ_ERR_NOMEM, "the client could not be created");
  if (parameters_.willTopic) {
    const int code = mosquitto_will_set(mosq_, parameters_.willTopic->c_str(), 1, "0", 1, true);
    if (code != MOSQ_ERR_SUCCESS) return fail(code, describe(code));
  }
  if (parameters_.secure) {
    int code = mosquitto_tls_set(mosq_, nullptr, kSystemCaPath, nullptr, nullptr, nullptr);
    // Also the default verify paths of OpenSSL, which honour SSL_CERT_FILE and SSL_CERT_DIR.
    if (code == MOSQ_ERR_SUCCESS) code = mosquitto_int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    if (code != MOSQ_ERR_SUCCESS) return fail(code, describe(code));
  }
  if (credentials_.user) {
    const char* password = credentials_.password ? credentials_.password->c_str() : nullptr;
    const int code = mosquitto_username_pw_set(mosq_, credentials_.user->c_str(), password);
    if (code != MOSQ_ERR_SUCCESS) return fail(code, describe(code));
  }
  errno = 0;
  int code = mosquitto_connect_async(mosq_, parameters_.host.c_str(), parameters_.port, parameters_.keepAlive);
  if (code != MOSQ_ERR_SUCCESS) {
    std::string text = code == MOSQ_ERR_ERRNO && errno != 0 ? std::strerror(errno) : describe(code);
    if (!openErrors_.empty()) text += " " + openErrors_;
    return fail(code, std::move(text));
  }
  code = mosquitto_loop_start(mosq_);
  if (code != MOSQ_ERR_SUCCESS) {
    mosquitto_disconnect(mosq_);
    return fail(code, describe(code));
  }
  threadRunning_ = true;
  return true;
}

void MqttConnection::close() {
  if (ended_ || closing_) return;
  closing_ = true;
  notifyReached();
  if (awaiting_.empty() || !accepted_) {
    disconnectNow();
    return;
  }
  std::weak_ptr<MqttConnection> weak = self_;
  closeTimer_ = Side::current().clock().singleShot(kCloseGraceMs, [weak]() {
    if (auto alive = weak.lock()) alive->disconnectNow();
  });
}

void MqttConnection::disconnectNow() {
  if (disconnectSent_) return;
  disconnectSent_ = true;
  if (closeTimer_) closeTimer_->cancel();
  if (!mosq_ || !threadRunning_) return;
  const int code = mosquitto_disconnect(mosq_);
  // Without a socket the connection is over already.
  if (code != MOSQ_ERR_SUCCESS && code != MOSQ_ERR_NO_CONN)
    Event::log().error("Mqtt Disconnection Failed " + describe(code));
}

std::optional<std::string> MqttConnection::takeSubscribedTopic(int mid) {
  auto it = pendingSubscriptions_.find(mid);
  if (it == pendingSubscriptions_.end()) return std::nullopt;
  std::string topic = std::move(it->second);
  pendingSubscriptions_.erase(it);
  return topic;
}

int MqttConnection::subscribe(const std::string& topic) {
  if (!mosq_) return MOSQ_ERR_NO_CONN;
  int mid = 0;
  const int code = mosquitto_subscribe(mosq_, &mid, topic.c_str(), 0);
  if (code == MOSQ_ERR_SUCCESS) {
    pendingSubscriptions_[mid] = topic;
    awaiting_.insert(mid);
  }
  return code;
}

int MqttConnection::unsubscribe(const std::string& topic) {
  if (!mosq_) return MOSQ_ERR_NO_CONN;
  int mid = 0;
  const int code = mosquitto_unsubscribe(mosq_, &mid, topic.c_str());
  if (code == MOSQ_ERR_SUCCESS) awaiting_.insert(mid);
  return code;
}

void MqttConnection::unsubscribeSoon(const std::string& topic) {
  std::weak_ptr<MqttConnection> weak = self_;
  QMetaObject::invokeMethod(
      context_,
      [weak, topic]() {
        auto alive = weak.lock();
        if (alive && alive->isUp()) alive->unsubscribe(topic);
      },
      Qt::QueuedConnection);
}

int MqttConnection::publish(const std::string& topic, const std::string& payload, int qos, bool retain) {
  if (!mosq_) return MOSQ_ERR_NO_CONN;
  int mid = 0;
  const int code =
      mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos, retain);
  if (code == MOSQ_ERR_SUCCESS && qos > 0) awaiting_.insert(mid);
  return code;
}

std::string MqttConnection::describe(int libraryCode) { return mosquitto_strerror(libraryCode); }

std::string MqttConnection::describeConnack(int code) { return mosquitto_connack_string(code); }

void MqttConnection::deliver(const Report& report) {
  auto self = shared_from_this();
  switch (report.kind) {
    case Report::Kind::connack:
      if (report.code == 0) {
        accepted_ = true;
      } else {
        refusal_ = report.code;
      }
      break;
    case Report::Kind::ended:
      ended_ = true;
      endReason_ = report.code;
      if (!report.payload.empty()) endText_ = report.payload;
      join();
      break;
    case Report::Kind::subscribed:
    case Report::Kind::acknowledged:
      awaiting_.erase(report.mid);
      if (closing_ && awaiting_.empty()) disconnectNow();
      break;
    case Report::Kind::message:
    case Report::Kind::oversized:
      break;
  }
  if (handler_) handler_(self, report);
  notifyReached();
}

void MqttConnection::join() {
  if (!threadRunning_) return;
  // The thread posted its last report and is on its way out.
  mosquitto_loop_stop(mosq_, false);
  threadRunning_ = false;
}

bool MqttConnection::reached(Until until) const {
  switch (until) {
    case Until::settled:
      return accepted_ || refusal_ || ended_ || closing_;
    case Until::ended:
      return ended_;
  }
  return true;
}

QCoro::Task<> MqttConnection::wait(Until until, int64_t timeoutMs) {
  if (reached(until)) co_return;
  const Notifier& reachedSignal = until == Until::settled ? settledReached_ : endedReached_;
  // A time-out that has passed already ends the wait on the clock's next turn, not never.
  co_await waitForSignal(&reachedSignal, &Notifier::notified, std::max<int64_t>(0, timeoutMs));
}

// Both states, once reached, stay; a wait made after that ends at once, so telling them again
// reaches nobody.
void MqttConnection::notifyReached() {
  if (reached(Until::settled)) settledReached_.notify();
  if (reached(Until::ended)) endedReached_.notify();
}

}  // namespace korvanta

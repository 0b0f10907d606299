/*
 * Gives MQTT tests a real broker, a client to watch it with, and a relay to disturb the
 * connection. MosquittoBroker prepares certificates, passwords and configuration once, then starts
 * the process and follows it through its log file. MqttProbe has no thread: the library's
 * callbacks run while one of its own waits pumps it, and the waits look at what the callbacks
 * stored. BrokerLink sits between a client and the broker's port, copies what the client sends,
 * and can cut or freeze the traffic; it works from the Qt event loop.
 */
#include "support/mosquitto_broker.h"

#include <gtest/gtest.h>
#include <mosquitto.h>

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTcpSocket>
#include <algorithm>

#include "support/wait.h"

namespace korvanta::testing {

namespace {

// The probe socket is closed on return, which frees the port for the broker. It also means that
// two calls may give the same number, which start() checks for.
int freePort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
  return probe.serverPort();
}

QString program(const QString& name) {
  QString found = QStandardPaths::findExecutable(name);
  // The broker is often installed in an sbin folder that is not on an ordinary user's PATH.
  if (found.isEmpty()) found = QStandardPaths::findExecutable(name, {"/usr/sbin", "/usr/local/sbin"});
  return found;
}

// Runs a tool to its end; a failure fails the test with its output.
bool run(const QString& name, const QStringList& arguments, const QString& folder) {
  QProcess tool;
  tool.setWorkingDirectory(folder);
  // Both output channels are merged so that the failure message holds whatever the tool printed,
  // in either place.
  tool.setProcessChannelMode(QProcess::MergedChannels);
  tool.start(program(name), arguments);
  if (!tool.waitForStarted(5000) || !tool.waitForFinished(30000) || tool.exitCode() != 0) {
    ADD_FAILURE() << name.toStdString() << " " << arguments.join(' ').toStdString() << ": "
                  << tool.readAll().toStdString();
    return false;
  }
  return true;
}

bool writeText(const QString& path, const std::string& text) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  // A short write counts as a failure too.
  return file.write(text.data(), qint64(text.size())) == qint64(text.size());
}

}  // namespace

MosquittoBroker::MosquittoBroker(Options options) : options_(std::move(options)) {}

MosquittoBroker::MosquittoBroker() : MosquittoBroker(Options{}) {}

MosquittoBroker::~MosquittoBroker() { kill(); }

std::string MosquittoBroker::caFile() const { return folder_.filePath("ca.crt").toStdString(); }

// Makes a self-signed authority, then a server key with a signing request, then the server
// certificate signed by that authority. The file names are relative, because run() works in the
// broker's folder.
bool MosquittoBroker::makeCertificates() {
  const QString dir = folder_.path();
  // "-nodes" leaves the private keys without a passphrase, so the broker can load them unattended.
  const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  if (!run("openssl",
           QStringList{"req", "-x509"} + ec +
               QStringList{"-keyout", "ca.key", "-out", "ca.crt", "-days", "2", "-subj", "/CN=Test Broker CA"},
           dir)) {
    return false;
  }
  if (!run("openssl",
           QStringList{"req"} + ec + QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=broker"},
           dir)) {
    return false;
  }
  if (!writeText(folder_.filePath("server.ext"), "subjectAltName=" + options_.tlsNames + "\n")) return false;
  return run("openssl",
             {"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial", "-out",
              "server.crt", "-days", "2", "-extfile", "server.ext"},
             dir);
}

bool MosquittoBroker::writeConfiguration() {
  const auto path = [&](const char* name) { return folder_.filePath(name).toStdString(); };
  std::string config;
  // Tests run as root; the broker must not switch to a user that cannot read these files.
  config += "user root\n";
  // Retained messages and sessions live in memory only, so a broker that is killed and started
  // again comes back empty.
  config += "persistence false\n";
  // log(), logLines() and the readiness check in start() all depend on this file.
  config += "log_dest file " + path("broker.log") + "\n";
  config += "log_type all\n";
  config += "connection_messages true\n";
  config += "log_timestamp false\n";
  config += std::string("allow_anonymous ") + (options_.allowAnonymous ? "true" : "false") + "\n";
  if (!options_.users.empty()) {
    bool first = true;
    for (const auto& [user, password] : options_.users) {
      QStringList arguments = {"-b"};
      // "-c" creates the file anew, so it may only go with the first user; given again, it would
      // drop the users added before.
      if (first) arguments << "-c";
      arguments << QString::fromStdString(path("passwords")) << QString::fromStdString(user)
                << QString::fromStdString(password);
      if (!run("mosquitto_passwd", arguments, folder_.path())) return false;
      first = false;
    }
    config += "password_file " + path("passwords") + "\n";
  }
  config += "listener " + std::to_string(port_) + " 127.0.0.1\n";
  if (options_.tls) {
    // The certificate options apply to the listener named last, so they must follow this line; the
    // plain listener above stays without TLS.
    config += "listener " + std::to_string(tlsPort_) + " 127.0.0.1\n";
    config += "cafile " + path("ca.crt") + "\n";
    config += "certfile " + path("server.crt") + "\n";
    config += "keyfile " + path("server.key") + "\n";
  }
  return writeText(folder_.filePath("mosquitto.conf"), config);
}

// May be called again after kill(). Ports, certificates and configuration are made on the first
// successful preparation and then kept, so clients find the restarted broker at the same address.
bool MosquittoBroker::start() {
  if (running()) return true;
  if (!prepared_) {
    if (!folder_.isValid()) return false;
    port_ = freePort();
    tlsPort_ = options_.tls ? freePort() : 0;
    if (port_ == 0 || (options_.tls && (tlsPort_ == 0 || tlsPort_ == port_))) return false;
    if (options_.tls && !makeCertificates()) return false;
    if (!writeConfiguration()) return false;
    prepared_ = true;
  }
  // Counted before the launch, because the log still holds the lines of earlier runs: the first
  // start waits for one "running" line, a restart after it for a second.
  const size_t before = logLines("running").size();
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(program("mosquitto"), {"-c", folder_.filePath("mosquitto.conf")});
  if (!process_.waitForStarted(5000)) {
    ADD_FAILURE() << "mosquitto did not start (is it installed?)";
    return false;
  }
  if (!waitForLog("running", 10000, before + 1)) {
    ADD_FAILURE() << "mosquitto did not come up:\n" << log();
    return false;
  }
  // The listeners are open once the broker says it runs; a last check costs little.
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, quint16(port_));
  return socket.waitForConnected(5000);
}

// The broker gets no chance to take leave of its clients; they just lose the connection. Does
// nothing when it is not running.
void MosquittoBroker::kill() {
  if (!running()) return;
  process_.kill();
  process_.waitForFinished(5000);
}

std::string MosquittoBroker::log() const {
  QFile file(folder_.filePath("broker.log"));
  // Before the first start there is no file yet, and the empty text makes start() count from zero.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

// Matches plain substrings, not patterns. A last line without its line break is included.
std::vector<std::string> MosquittoBroker::logLines(const std::string& text) const {
  std::vector<std::string> lines;
  const std::string all = log();
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(start, end - start);
    if (line.find(text) != std::string::npos) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// `count` is the total since the log began, not the number of new lines; to wait for a new one,
// count first and add one, as start() does.
bool MosquittoBroker::waitForLog(const std::string& text, int timeoutMs, size_t count) const {
  return testing::waitUntil([&] { return logLines(text).size() >= count; }, timeoutMs);
}

// The probe --------------------------------------------------------------------------------

MqttProbe::MqttProbe(int port, std::string clientId) {
  mosquitto_lib_init();
  // The flag asks for a clean session, so nothing is left over from an earlier client of the same
  // id. `this` comes back to the static callbacks as `owner`.
  mosq_ = mosquitto_new(clientId.c_str(), true, this);
  if (!mosq_) {
    ADD_FAILURE() << "mosquitto_new failed";
    return;
  }
  mosquitto_connect_callback_set(mosq_, &MqttProbe::onConnect);
  mosquitto_message_callback_set(mosq_, &MqttProbe::onMessage);
  mosquitto_subscribe_callback_set(mosq_, &MqttProbe::onSubscribe);
  mosquitto_publish_callback_set(mosq_, &MqttProbe::onPublish);
  const int code = mosquitto_connect(mosq_, "127.0.0.1", port, 60);
  // The connect call only sends the request; the broker's answer arrives through onConnect() while
  // this wait pumps.
  if (code != MOSQ_ERR_SUCCESS || !waitUntil([&] { return connected_; })) {
    ADD_FAILURE() << "the probe could not connect to port " << port << ": " << mosquitto_strerror(code);
  }
}

MqttProbe::~MqttProbe() {
  if (!mosq_) return;
  mosquitto_disconnect(mosq_);
  // One more pass, of at most 10 ms, lets the DISCONNECT go out before the client is destroyed.
  mosquitto_loop(mosq_, 10, 1);
  mosquitto_destroy(mosq_);
}

// Any code but 0 is a refusal; connected_ then stays false and the constructor's wait runs out.
void MqttProbe::onConnect(mosquitto*, void* owner, int code) { static_cast<MqttProbe*>(owner)->connected_ = code == 0; }

void MqttProbe::onMessage(mosquitto*, void* owner, const mosquitto_message* message) {
  // The library frees the message after the callback, so everything is copied. An empty payload,
  // as sent to clear a retained message, leaves the string empty.
  Message copy;
  copy.topic = message->topic;
  if (message->payloadlen > 0)
    copy.payload.assign(static_cast<const char*>(message->payload), size_t(message->payloadlen));
  copy.qos = message->qos;
  copy.retain = message->retain;
  static_cast<MqttProbe*>(owner)->messages_.push_back(std::move(copy));
}

void MqttProbe::onSubscribe(mosquitto*, void* owner, int mid, int, const int*) {
  // Subscriptions and publications share one list, as their message ids come from the same counter
  // of the client.
  static_cast<MqttProbe*>(owner)->acknowledged_.push_back(mid);
}

void MqttProbe::onPublish(mosquitto*, void* owner, int mid) {
  // When this comes depends on the QoS: for 0 once the message is sent, for 1 and 2 once the
  // handshake with the broker is complete.
  static_cast<MqttProbe*>(owner)->acknowledged_.push_back(mid);
}

void MqttProbe::pump() {
  // A timeout of 0 handles what is ready without waiting. The callbacks run inside this call, on
  // the caller's thread, so the lists need no lock.
  if (mosq_) mosquitto_loop(mosq_, 0, 1);
}

bool MqttProbe::waitUntil(const std::function<bool()>& done, int timeoutMs) {
  return testing::waitUntil(
      [&] {
        // Pumped before each check, since the condition can only change through the callbacks.
        pump();
        return done();
      },
      timeoutMs);
}

bool MqttProbe::subscribe(const std::string& topic) {
  int mid = 0;
  // The broker delivers at the lower of the published and the subscribed QoS, so subscribing with
  // 2 lets each message keep the QoS it was published with.
  if (!mosq_ || mosquitto_subscribe(mosq_, &mid, topic.c_str(), 2) != MOSQ_ERR_SUCCESS) return false;
  // Waiting for the acknowledgement means that a message published after this returns true is not
  // missed for want of a subscription.
  return waitUntil([&] { return std::count(acknowledged_.begin(), acknowledged_.end(), mid) > 0; });
}

bool MqttProbe::publish(const std::string& topic, const std::string& payload, int qos, bool retain) {
  int mid = 0;
  if (!mosq_ || mosquitto_publish(mosq_, &mid, topic.c_str(), int(payload.size()), payload.data(), qos, retain) !=
                    MOSQ_ERR_SUCCESS) {
    return false;
  }
  return waitUntil([&] { return std::count(acknowledged_.begin(), acknowledged_.end(), mid) > 0; });
}

// taken_ moves on past other topics and does not go back. With a, b, a received, next("b") skips
// the first and returns the second; next("a") then gives the third. After a timeout the result is
// empty and all that had arrived is passed over.
std::optional<MqttProbe::Message> MqttProbe::next(const std::string& topic, int timeoutMs) {
  std::optional<Message> found;
  waitUntil(
      [&] {
        for (; taken_ < messages_.size(); ++taken_) {
          if (messages_[taken_].topic == topic) {
            // The increment belongs here because returning skips the loop's own.
            found = messages_[taken_++];
            return true;
          }
        }
        return false;
      },
      timeoutMs);
  return found;
}

// Looks at everything since the probe connected, including what next() has taken or skipped. It
// does not pump, so it shows only what earlier waits brought in.
std::vector<MqttProbe::Message> MqttProbe::received(const std::string& topic) const {
  std::vector<Message> result;
  for (const auto& message : messages_) {
    if (message.topic == topic) result.push_back(message);
  }
  return result;
}

// The relay --------------------------------------------------------------------------------

struct BrokerLink::Pair {
  // Position of this connection's copy in fromClients_, which outlives the pair.
  size_t index = 0;
  // How many of the bytes now waiting in the client socket are already in that copy.
  qint64 pendingSeen = 0;
  std::unique_ptr<QTcpSocket> client;
  std::unique_ptr<QTcpSocket> broker;
};

BrokerLink::BrokerLink(int brokerPort) : brokerPort_(brokerPort) {
  if (!server_.listen(QHostAddress::LocalHost, 0)) ADD_FAILURE() << "the relay could not listen";
  QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      ++accepted_;
      auto pair = std::make_unique<Pair>();
      pair->index = fromClients_.size();
      fromClients_.emplace_back();
      pair->client.reset(socket);
      // The server was the socket's parent and would delete it as well; from here on the pair
      // alone owns it.
      socket->setParent(nullptr);
      pair->broker = std::make_unique<QTcpSocket>();
      pair->broker->connectToHost(QHostAddress::LocalHost, quint16(brokerPort_));
      // The pair lives on the heap, so this pointer stays good while pairs_ grows. The handlers
      // below hold it, which is why cut() disconnects them before it frees the pairs.
      Pair* raw = pair.get();
      QObject::connect(raw->client.get(), &QTcpSocket::readyRead, raw->client.get(), [this, raw] { relay(*raw); });
      QObject::connect(raw->broker.get(), &QTcpSocket::readyRead, raw->broker.get(), [this, raw] { relay(*raw); });
      // The client may send before the broker side is connected; those bytes wait in its socket
      // and are passed on here.
      QObject::connect(raw->broker.get(), &QTcpSocket::connected, raw->broker.get(), [this, raw] { relay(*raw); });
      // One side closing closes the other, as a direct connection would; a frozen relay
      // passes on nothing, not even that.
      QObject::connect(raw->client.get(), &QTcpSocket::disconnected, raw->broker.get(), [this, raw] {
        if (!frozen_) raw->broker->disconnectFromHost();
      });
      QObject::connect(raw->broker.get(), &QTcpSocket::disconnected, raw->client.get(), [this, raw] {
        if (!frozen_) raw->client->disconnectFromHost();
      });
      pairs_.push_back(std::move(pair));
    }
  });
}

BrokerLink::~BrokerLink() { cut(); }

void BrokerLink::relay(Pair& pair) {
  // Peeked, not read, so that held-back bytes are still relayed after a thaw.
  const QByteArray waiting = pair.client->peek(pair.client->bytesAvailable());
  QByteArray& seen = fromClients_[pair.index];
  if (waiting.size() > 0 && pair.pendingSeen < waiting.size()) {
    // Only the unseen tail is added. While frozen, 10 waiting bytes are copied and pendingSeen
    // becomes 10; 5 more make 15 waiting, of which the last 5 are added. After a thaw all 15 are
    // passed on and the count returns to 0.
    seen += waiting.mid(pair.pendingSeen);
    pair.pendingSeen = waiting.size();
  }
  // Checked after the copying, so sentByClient() also shows what a frozen relay holds back.
  if (frozen_) return;
  if (pair.broker->state() != QAbstractSocket::ConnectedState) return;
  if (pair.client->bytesAvailable() > 0) {
    pair.broker->write(pair.client->readAll());
    pair.pendingSeen = 0;
  }
  if (pair.broker->bytesAvailable() > 0) pair.client->write(pair.broker->readAll());
}

// Connections count from 0 in the order accepted. The copies survive cut(), and an index not
// reached yet gives an empty array.
QByteArray BrokerLink::sentByClient(size_t index) const {
  return index < fromClients_.size() ? fromClients_[index] : QByteArray();
}

// Drops the current connections at once, discarding unsent data. The relay keeps listening, so a
// client can connect again and gets the next index.
void BrokerLink::cut() {
  for (auto& pair : pairs_) {
    // Without this, abort() would emit signals into handlers that use the pair being taken down.
    pair->client->disconnect();
    pair->broker->disconnect();
    pair->client->abort();
    pair->broker->abort();
  }
  // Sockets may still have queued events; they go with the event loop's next turn.
  for (auto& pair : pairs_) {
    pair->client.release()->deleteLater();
    pair->broker.release()->deleteLater();
  }
  pairs_.clear();
}

void BrokerLink::freeze(bool frozen) {
  frozen_ = frozen;
  if (!frozen_) {
    // Bytes that came in during the freeze have already been signalled, so they are passed on here
    // rather than left until more arrive.
    for (auto& pair : pairs_) relay(*pair);
  }
}

}  // namespace korvanta::testing

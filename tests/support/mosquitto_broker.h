#pragma once

#include <QByteArray>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace korvanta::testing {

// A real mosquitto broker on free ports of 127.0.0.1 with a configuration of its own: an
// optional password file, a verbose log that tests read (a client's "New client connected ...
// (p1, c1, k20, u'user')" line shows its protocol level, clean session and keep-alive), and an
// optional TLS listener whose CA and server certificate are made with the openssl command.
class MosquittoBroker {
 public:
  struct Options {
    bool allowAnonymous = true;
    // User names with their passwords.
    std::vector<std::pair<std::string, std::string>> users;
    bool tls = false;
    // The names that the server certificate is issued for.
    std::string tlsNames = "IP:127.0.0.1,DNS:localhost";
  };

  explicit MosquittoBroker(Options options);
  MosquittoBroker();
  ~MosquittoBroker();
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  // Starts it; the first start picks the ports, later ones (after kill) listen on the same.
  // False when it did not come up.
  bool start();
  // Ends it at once (SIGKILL): no client hears a goodbye and nothing is kept.
  void kill();
  bool running() const { return process_.state() != QProcess::NotRunning; }

  int port() const { return port_; }
  int tlsPort() const { return tlsPort_; }
  // The CA certificate (PEM) that issued the TLS listener's certificate.
  std::string caFile() const;

  // The broker's log so far, and its lines holding `text`.
  std::string log() const;
  std::vector<std::string> logLines(const std::string& text) const;
  // Runs the thread's event loop until the log has `count` lines holding `text`.
  bool waitForLog(const std::string& text, int timeoutMs = 5000, size_t count = 1) const;

 private:
  bool makeCertificates();
  bool writeConfiguration();

  Options options_;
  QTemporaryDir folder_;
  QProcess process_;
  int port_ = 0;
  int tlsPort_ = 0;
  bool prepared_ = false;
};

// A plain MQTT client for checking from the outside what the player publishes and for sending
// it commands. It has no thread: every wait pumps it on the test's thread, together with the
// thread's event loop.
class MqttProbe {
 public:
  struct Message {
    std::string topic;
    std::string payload;
    int qos = 0;
    bool retain = false;
  };

  // Connects (MQTT 3.1.1) and fails the test when it cannot.
  explicit MqttProbe(int port, std::string clientId = "probe");
  ~MqttProbe();
  MqttProbe(const MqttProbe&) = delete;
  MqttProbe& operator=(const MqttProbe&) = delete;

  bool connected() const { return connected_; }
  // Subscribes at quality of service 2 (so a message keeps the quality it was published with)
  // and waits for the broker's acknowledgement.
  bool subscribe(const std::string& topic);
  // Publishes and waits until the message has left (for quality of service 1 and 2, until the
  // broker acknowledged it).
  bool publish(const std::string& topic, const std::string& payload, int qos = 0, bool retain = false);

  // Runs the thread's event loop, pumping the probe, until `done` holds.
  bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);
  // Waits for the next message on `topic` that was not taken yet.
  std::optional<Message> next(const std::string& topic, int timeoutMs = 5000);
  // What arrived on `topic` so far (taken or not).
  std::vector<Message> received(const std::string& topic) const;
  void pump();

 private:
  static void onConnect(mosquitto*, void* owner, int code);
  static void onMessage(mosquitto*, void* owner, const mosquitto_message* message);
  static void onSubscribe(mosquitto*, void* owner, int mid, int, const int*);
  static void onPublish(mosquitto*, void* owner, int mid);

  mosquitto* mosq_ = nullptr;
  bool connected_ = false;
  std::vector<Message> messages_;
  size_t taken_ = 0;
  std::vector<int> acknowledged_;
};

// A TCP relay on a free port of 127.0.0.1 in front of a broker, for failures that a real
// network has: cut() ends every relayed connection on both sides at once, without an MQTT
// goodbye; a frozen relay holds the bytes back in both directions (a broker gone silent).
class BrokerLink {
 public:
  explicit BrokerLink(int brokerPort);
  ~BrokerLink();

  int port() const { return server_.serverPort(); }
  void cut();
  void freeze(bool frozen);
  // Connections accepted so far.
  int accepted() const { return accepted_; }
  // What the client of the n-th accepted connection has sent so far (held back bytes too).
  QByteArray sentByClient(size_t index) const;

 private:
  struct Pair;
  void relay(Pair& pair);

  int brokerPort_;
  QTcpServer server_;
  std::vector<std::unique_ptr<Pair>> pairs_;
  std::vector<QByteArray> fromClients_;
  bool frozen_ = false;
  int accepted_ = 0;
};

}  // namespace korvanta::testing

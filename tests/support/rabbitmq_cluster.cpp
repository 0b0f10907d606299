/*
 * Runs several RabbitMQ nodes as child processes and drives them with rabbitmqctl. The constructor
 * only names the nodes; start() picks the ports, writes the configurations, launches the servers,
 * waits for their MQTT ports and then joins the later nodes to the first. Server processes and
 * control commands get their settings from the same environment(), which is how rabbitmqctl finds
 * the private port mapper and cookie. The destructor stops the nodes before the mapper.
 */
#include "support/rabbitmq_cluster.h"

#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <chrono>

namespace korvanta::testing {
namespace {

constexpr const char* kServer = "/usr/lib/rabbitmq/bin/rabbitmq-server";
constexpr const char* kControl = "/usr/lib/rabbitmq/bin/rabbitmqctl";

// Listening on port 0 lets the system choose a free port. The probe closes on return, which
// releases the port for a node; 0 means that listening failed.
int freePort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
  return probe.serverPort();
}

bool writeText(const QString& path, const std::string& text) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return file.write(text.data(), qint64(text.size())) == qint64(text.size());
}

// Tries to connect until the deadline, with a fresh socket each time. A refused connection fails
// at once, so the pause keeps the loop from spinning while the server boots.
bool listening(int port, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (socket.waitForConnected(200)) return true;
    QThread::msleep(200);
  }
  return false;
}

}  // namespace

bool RabbitMqCluster::installed() { return QFileInfo(kServer).isExecutable() && QFileInfo(kControl).isExecutable(); }

RabbitMqCluster::RabbitMqCluster(int nodes) {
  for (int i = 0; i < nodes; ++i) {
    auto node = std::make_unique<Node>();
    // The process id keeps test runs side by side apart: the second node of process 4711 is
    // korvanta-test-4711-1@localhost.
    node->name = "korvanta-test-" + std::to_string(QCoreApplication::applicationPid()) + "-" + std::to_string(i) +
                 "@localhost";
    node->folder = folder_.filePath(QString("node-%1").arg(i));
    nodes_.push_back(std::move(node));
  }
}

RabbitMqCluster::~RabbitMqCluster() {
  for (auto& node : nodes_) stop(*node);
  // The port mapper the nodes started on their private port.
  if (mapperPort_ != 0) {
    // It runs on as a daemon after the nodes, and epmd refuses -kill while nodes are registered,
    // so they are stopped first. A port of 0 means that start() never chose one.
    QProcess mapper;
    mapper.start("epmd", {"-port", QString::number(mapperPort_), "-kill"});
    mapper.waitForFinished(5000);
  }
}

QProcessEnvironment RabbitMqCluster::environment(const Node& node) const {
  auto env = QProcessEnvironment::systemEnvironment();
  // The Erlang cookie lives in HOME: one for the whole cluster.
  env.insert("HOME", folder_.path());
  env.insert("ERL_EPMD_PORT", QString::number(mapperPort_));
  env.insert("RABBITMQ_NODENAME", QString::fromStdString(node.name));
  env.insert("RABBITMQ_DIST_PORT", QString::number(node.distributionPort));
  env.insert("RABBITMQ_MNESIA_BASE", node.folder + "/mnesia");
  env.insert("RABBITMQ_LOG_BASE", node.folder + "/log");
  env.insert("RABBITMQ_CONFIG_FILE", node.folder + "/rabbitmq.conf");
  env.insert("RABBITMQ_ENABLED_PLUGINS_FILE", folder_.filePath("enabled_plugins"));
  env.insert("RABBITMQ_PID_FILE", node.folder + "/pid");
  return env;
}

bool RabbitMqCluster::control(const Node& node, const QStringList& arguments) {
  QProcess tool;
  tool.setProcessEnvironment(environment(node));
  tool.setProcessChannelMode(QProcess::MergedChannels);
  tool.start(kControl, QStringList{"-n", QString::fromStdString(node.name)} + arguments);
  // The channels are merged, so the error text holds what the tool wrote to stderr too.
  if (!tool.waitForFinished(60000) || tool.exitCode() != 0) {
    error_ = "rabbitmqctl " + arguments.join(' ').toStdString() + ": " + tool.readAll().toStdString();
    return false;
  }
  return true;
}

bool RabbitMqCluster::start() {
  if (!folder_.isValid() || nodes_.empty()) return false;
  // Chosen once and before any environment() call, since all nodes must meet at the same mapper.
  mapperPort_ = freePort();
  if (!writeText(folder_.filePath("enabled_plugins"), "[rabbitmq_mqtt].\n")) return false;
  for (auto& node : nodes_) {
    node->amqpPort = freePort();
    node->distributionPort = freePort();
    node->mqttPort = freePort();
    const std::string config = "listeners.tcp.default = " + std::to_string(node->amqpPort) +
                               "\nmqtt.listeners.tcp.default = " + std::to_string(node->mqttPort) +
                               "\nmqtt.allow_anonymous = true\nloopback_users = none\n";
    if (!writeText(node->folder + "/rabbitmq.conf", config)) return false;
    // environment() reads the node's distribution port, so this has to follow the choice of ports.
    node->process.setProcessEnvironment(environment(*node));
    node->process.setStandardOutputFile(node->folder + "/server.out");
    node->process.setStandardErrorFile(node->folder + "/server.err");
    node->process.start(kServer, {});
  }
  // The nodes start side by side; the first one is the cluster the others join.
  for (auto& node : nodes_) {
    if (!listening(node->mqttPort, 100000)) {
      error_ = node->name + " did not open its MQTT port; see " + node->folder.toStdString();
      return false;
    }
  }
  // A node can join only while its RabbitMQ application is stopped but its Erlang VM still runs,
  // hence stop_app before and start_app after. With three nodes, nodes 1 and 2 join node 0 one
  // after the other.
  for (size_t i = 1; i < nodes_.size(); ++i) {
    if (!control(*nodes_[i], {"stop_app"}) ||
        !control(*nodes_[i], {"join_cluster", QString::fromStdString(nodes_[0]->name)}) ||
        !control(*nodes_[i], {"start_app"})) {
      return false;
    }
    // stop_app closed the listeners, so the port is awaited anew.
    if (!listening(nodes_[i]->mqttPort, 60000)) {
      error_ = nodes_[i]->name + " did not open its MQTT port again after joining";
      return false;
    }
  }
  return true;
}

void RabbitMqCluster::stop(Node& node) {
  // The start script waits for the Erlang VM as its child: the VM is ended first, by the process
  // id the node wrote, and the script ends with it.
  QFile pidFile(node.folder + "/pid");
  if (pidFile.open(QIODevice::ReadOnly)) {
    bool ok = false;
    const qint64 pid = pidFile.readAll().trimmed().toLongLong(&ok);
    // An id of 0 or -1 would make kill() signal the test's own process group or every process it
    // may reach.
    if (ok && pid > 1) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
  if (node.process.state() != QProcess::NotRunning) {
    if (!node.process.waitForFinished(5000)) {
      node.process.kill();
      node.process.waitForFinished(5000);
    }
  }
}

}  // namespace korvanta::testing

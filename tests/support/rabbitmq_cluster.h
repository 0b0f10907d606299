#pragma once

#include <QProcess>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

namespace korvanta::testing {

// A RabbitMQ cluster of its own on 127.0.0.1, every node with the MQTT plugin: private node
// names, ports, data folders, Erlang cookie and port mapper, so that it touches nothing of an
// installed broker. Starting a node takes tens of seconds.
class RabbitMqCluster {
 public:
  // Whether Debian's rabbitmq-server is installed (scripts/deps --cluster).
  static bool installed();

  explicit RabbitMqCluster(int nodes);
  ~RabbitMqCluster();
  RabbitMqCluster(const RabbitMqCluster&) = delete;
  RabbitMqCluster& operator=(const RabbitMqCluster&) = delete;

  // Starts the nodes and joins them into one cluster; false (with the reason in error()) when
  // that failed.
  bool start();
  int mqttPort(size_t node) const { return nodes_[node]->mqttPort; }
  const std::string& error() const { return error_; }

 private:
  struct Node {
    std::string name;
    QString folder;
    int amqpPort = 0;
    int distributionPort = 0;
    int mqttPort = 0;
    QProcess process;
  };

  QProcessEnvironment environment(const Node& node) const;
  bool control(const Node& node, const QStringList& arguments);
  void stop(Node& node);

  QTemporaryDir folder_;
  int mapperPort_ = 0;
  std::vector<std::unique_ptr<Node>> nodes_;
  std::string error_;
};

}  // namespace korvanta::testing

#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <string>
#include <vector>

namespace korvanta::testing {

// A korvanta-devserver on a free port of 127.0.0.1 over a temporary root folder.
class DevServerProcess {
 public:
  DevServerProcess();
  ~DevServerProcess();

  // Starts it, with further command-line arguments (for example {"--fault", "fail:/a.json"});
  // false when it did not come up.
  bool start(const QStringList& arguments = {});
  // Writes a file below the root, making its folders ("media/a.jpg"); any bytes.
  void writeFile(const QString& name, const std::string& content);
  // Replaces the faults switched on ("slow:/media/a.jpg:1000", "fail:/contents/main.json",
  // ...; none clears them) and waits until the server has taken them; a refusal fails the test.
  void setFaults(const std::vector<std::string>& rules);
  int port() const { return port_; }
  std::string hostAndPort() const { return "127.0.0.1:" + std::to_string(port_); }
  // "http://127.0.0.1:PORT": what "{{server}}" in its .json files stands for.
  std::string base() const { return "http://" + hostAndPort(); }
  std::string url(const std::string& path) const { return base() + path; }
  QString rootPath() const { return root_.path(); }
  // The request lines it has logged so far ("POST /check-in/ 200 ...").
  QStringList requests();

 private:
  QTemporaryDir root_;
  QProcess process_;
  int port_ = 0;
  QString log_;
};

}  // namespace korvanta::testing

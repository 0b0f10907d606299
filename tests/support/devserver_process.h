#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <string>

namespace korvanta::testing {

// A korvanta-devserver on a free port of 127.0.0.1 over a temporary root folder.
class DevServerProcess {
 public:
  DevServerProcess();
  ~DevServerProcess();

  // Starts it; false when it did not come up.
  bool start();
  void writeFile(const QString& name, const std::string& content);
  int port() const { return port_; }
  std::string hostAndPort() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return "http://" + hostAndPort() + path; }
  // The request lines it has logged so far ("POST /check-in/ 200 ...").
  QStringList requests();

 private:
  QTemporaryDir root_;
  QProcess process_;
  int port_ = 0;
  QString log_;
};

}  // namespace korvanta::testing

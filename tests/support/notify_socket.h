#pragma once

#include <QElapsedTimer>
#include <QString>
#include <string>
#include <vector>

namespace korvanta::testing {

// A datagram socket in the place of systemd's notify socket; remembers when each notice came.
class NotifySocket {
 public:
  struct Notice {
    std::string state;
    qint64 atMs;
  };

  explicit NotifySocket(const QString& path);
  ~NotifySocket();
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool bound() const { return bound_; }
  const QString& path() const { return path_; }
  qint64 now() const { return clock_.elapsed(); }

  // Reads notices until one holds `state` or `timeoutMs` pass; true when it came.
  bool waitFor(const std::string& state, int timeoutMs);
  // When each notice holding `state` came.
  std::vector<qint64> times(const std::string& state) const;

  std::vector<Notice> notices;

 private:
  QString path_;
  int fd_ = -1;
  bool bound_ = false;
  QElapsedTimer clock_;
};

}  // namespace korvanta::testing

/*
 * Receives the state datagrams of a service on a Unix socket and stamps each with the milliseconds
 * since construction. The constructor starts the clock and binds; waitFor moves datagrams from the
 * socket into notices, and times searches only what waitFor has put there.
 */
#include "support/notify_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <cstring>

namespace korvanta::testing {

NotifySocket::NotifySocket(const QString& path) : path_(path) {
  clock_.start();
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray bytes = QFile::encodeName(path);
  // The path must leave room for its terminating zero; otherwise bound_ stays false.
  if (fd_ < 0 || bytes.size() >= static_cast<qsizetype>(sizeof(address.sun_path))) return;
  std::memcpy(address.sun_path, bytes.constData(), bytes.size());
  bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
}

NotifySocket::~NotifySocket() {
  if (fd_ >= 0) ::close(fd_);
}

bool NotifySocket::waitFor(const std::string& state, int timeoutMs) {
  const qint64 end = now() + timeoutMs;
  for (qint64 left = timeoutMs; left > 0; left = end - now()) {
    pollfd entry{fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the loop head, where the remaining time is
    // worked out again from the fixed end.
    if (::poll(&entry, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[4096];
    const ssize_t size = ::recv(fd_, buffer, sizeof buffer, 0);
    if (size <= 0) continue;
    notices.push_back({std::string(buffer, static_cast<size_t>(size)), now()});
    if (notices.back().state.find(state) != std::string::npos) return true;
  }
  return false;
}

std::vector<qint64> NotifySocket::times(const std::string& state) const {
  std::vector<qint64> found;
  for (const auto& notice : notices) {
    if (notice.state.find(state) != std::string::npos) found.push_back(notice.atMs);
  }
  return found;
}

}  // namespace korvanta::testing

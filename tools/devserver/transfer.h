#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

#include "reply.h"

class QTcpSocket;

namespace korvanta::devserver {

// How a reply goes out on the wire.
struct Delivery {
  bool headOnly = false;        // HEAD: the headers alone
  bool announceLength = true;   // false: no Content-Length, the body goes in chunks
  bool closeAfter = false;      // close the connection once the reply is out
  std::optional<qint64> bytesPerSecond;
  std::optional<qint64> dropAfter;  // body bytes sent before the connection is closed
};

// Writes one reply on a connection: the head at once, then the body in chunks as the socket
// takes them, so that a file of any size passes through a small buffer. It lives as the
// socket's child and is gone once the reply is out or the connection is.
class Transfer final : public QObject {
 public:
  // Called once at the end with the body bytes handed to the connection and, when the body
  // did not go out whole, why.
  using Done = std::function<void(qint64 bodyBytes, const QString& error)>;

  static void start(QTcpSocket* socket, Reply reply, const Delivery& delivery, Done done);
  ~Transfer() override;

 private:
  Transfer(QTcpSocket* socket, Reply reply, const Delivery& delivery, Done done);

  void writeHead(const Delivery& delivery);
  void pump();
  // The bytes the rate allows by now, or nothing when the timer was set to wait for them.
  std::optional<qint64> rateAllowance();
  void finish(const QString& error);

  QTcpSocket* socket_;
  Reply reply_;
  Done done_;
  std::optional<qint64> bytesPerSecond_;
  qint64 limit_ = 0;  // body bytes to send
  qint64 sent_ = 0;
  bool chunked_ = false;
  bool headOnly_ = false;
  bool dropping_ = false;  // the body is cut off before its end
  bool closeAfter_ = false;
  bool finished_ = false;
  QElapsedTimer clock_;
  QTimer wait_;
};

}  // namespace korvanta::devserver

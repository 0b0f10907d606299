#include "transfer.h"

#include <QTcpSocket>

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvanta::devserver {

namespace {

constexpr qint64 kChunk = 256 * 1024;
// More than this waiting in the socket's buffer and the next chunk waits for bytesWritten.
constexpr qint64 kHighWater = 1024 * 1024;
// A slowed body goes out in slices of this share of a second.
constexpr qint64 kSlicesPerSecond = 20;

QByteArray reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

void Transfer::start(QTcpSocket* socket, Reply reply, const Delivery& delivery, Done done) {
  auto* transfer = new Transfer(socket, std::move(reply), delivery, std::move(done));
  transfer->pump();
}

Transfer::Transfer(QTcpSocket* socket, Reply reply, const Delivery& delivery, Done done)
    : QObject(socket),
      socket_(socket),
      reply_(std::move(reply)),
      done_(std::move(done)),
      bytesPerSecond_(delivery.bytesPerSecond) {
  const qint64 length = reply_.length();
  if (reply_.body && reply_.start > 0) reply_.body->seek(reply_.start);
  limit_ = delivery.headOnly ? 0 : std::min(length, delivery.dropAfter.value_or(length));
  headOnly_ = delivery.headOnly;
  dropping_ = !delivery.headOnly && limit_ < length;
  // Chunks rather than a close to end a body of unknown length: a client that has sent its
  // request on a reused connection may take an early close for a lost connection and retry.
  chunked_ = !delivery.announceLength;
  closeAfter_ = delivery.closeAfter || dropping_;

  writeHead(delivery);
  connect(socket_, &QTcpSocket::bytesWritten, this, &Transfer::pump);
  connect(socket_, &QTcpSocket::disconnected, this, [this] {
    finish(QStringLiteral("connection closed by the client after %1 of %2 bytes").arg(sent_).arg(limit_));
  });
  wait_.setSingleShot(true);
  wait_.setTimerType(Qt::PreciseTimer);
  connect(&wait_, &QTimer::timeout, this, &Transfer::pump);
  clock_.start();
}

Transfer::~Transfer() {
  // The socket is being destroyed with its children: report without touching it.
  if (!finished_) {
    finished_ = true;
    done_(sent_, QStringLiteral("connection gone after %1 of %2 bytes").arg(sent_).arg(limit_));
  }
}

void Transfer::writeHead(const Delivery& delivery) {
  QByteArray head = "HTTP/1.1 " + QByteArray::number(reply_.status) + ' ' + reasonPhrase(reply_.status) + "\r\n";
  head += "Content-Type: " + reply_.contentType + "\r\n";
  for (const auto& [name, value] : reply_.headers) head += name + ": " + value + "\r\n";
  if (delivery.announceLength) {
    head += "Content-Length: " + QByteArray::number(reply_.length()) + "\r\n";
  } else {
    head += "Transfer-Encoding: chunked\r\n";
  }
  if (closeAfter_) head += "Connection: close\r\n";
  head += "\r\n";
  socket_->write(head);
}

std::optional<qint64> Transfer::rateAllowance() {
  const double rate = double(*bytesPerSecond_);
  const qint64 slice = std::min(std::max<qint64>(*bytesPerSecond_ / kSlicesPerSecond, 1), limit_ - sent_);
  const auto elapsed = clock_.elapsed();
  const qint64 allowed = qint64(rate * double(elapsed) / 1000.0) - sent_;
  if (allowed >= slice) return allowed;
  const auto due = qint64(std::ceil(double(sent_ + slice) * 1000.0 / rate));
  wait_.start(int(std::clamp<qint64>(due - elapsed, 1, 1000)));
  return std::nullopt;
}

void Transfer::pump() {
  if (finished_) return;
  while (sent_ < limit_) {
    if (socket_->bytesToWrite() >= kHighWater) return;  // bytesWritten calls again
    qint64 chunk = std::min(kChunk, limit_ - sent_);
    if (bytesPerSecond_) {
      const auto allowed = rateAllowance();
      if (!allowed) return;  // the timer calls again
      chunk = std::min(chunk, *allowed);
    }
    const QByteArray bytes = reply_.body->read(chunk);
    if (bytes.isEmpty()) {
      // The file shrank under us: the length already announced can no longer be kept.
      closeAfter_ = true;
      finish(QStringLiteral("body ended after %1 of %2 bytes: %3")
                 .arg(sent_)
                 .arg(limit_)
                 .arg(reply_.body->errorString()));
      return;
    }
    if (chunked_) socket_->write(QByteArray::number(bytes.size(), 16) + "\r\n");
    socket_->write(bytes);
    if (chunked_) socket_->write("\r\n");
    sent_ += bytes.size();
  }
  // The last chunk, unless the body is being cut off.
  if (chunked_ && !headOnly_ && !dropping_) socket_->write("0\r\n\r\n");
  finish({});
}

void Transfer::finish(const QString& error) {
  if (finished_) return;
  finished_ = true;
  wait_.stop();
  disconnect(socket_, nullptr, this, nullptr);
  done_(sent_, error);
  // After the report: a close without pending bytes emits disconnected at once, and the
  // server then deletes the socket and this with it.
  deleteLater();
  if (closeAfter_ && socket_->state() != QAbstractSocket::UnconnectedState) socket_->disconnectFromHost();
}

}  // namespace korvanta::devserver

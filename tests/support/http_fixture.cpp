/*
 * Serves HTTP from the Qt event loop: a new connection gets a buffer, read() collects bytes until
 * one request is complete, and the handler for its path receives an Exchange to answer through.
 * Requests are recorded before routing, so those that end in a 404 are listed too. Nothing moves
 * unless the test lets events run.
 */
#include "support/http_fixture.h"

#include <QHostAddress>
#include <stdexcept>

namespace korvanta::testing {

namespace {

const char* reasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

void HttpFixture::Exchange::write(const QByteArray& bytes) {
  // The guarded pointer turns null once the socket is deleted, so answering a client that has
  // already gone does nothing.
  if (socket_) socket_->write(bytes);
}

void HttpFixture::Exchange::close() {
  if (socket_) socket_->disconnectFromHost();
}

void HttpFixture::Exchange::respond(int status, Headers headers, const QByteArray& body) {
  // The length is that of the full body even for HEAD, where the body itself is left out.
  headers.emplace_back("Content-Length", std::to_string(body.size()));
  write(head(status, headers));
  if (request_.method != "HEAD") write(body);
  close();
}

HttpFixture::HttpFixture() : server_(std::make_unique<QTcpServer>()) {
  if (!server_->listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("fixture server cannot listen");
  QObject::connect(server_.get(), &QTcpServer::newConnection, server_.get(), [this] {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
      buffers_[socket];
      // The server is the context object, so these connections end with it.
      QObject::connect(socket, &QTcpSocket::readyRead, server_.get(), [this, socket] { read(socket); });
      QObject::connect(socket, &QTcpSocket::disconnected, server_.get(), [this, socket] {
        // Without its buffer entry a late read() returns at once. The socket is emitting this
        // signal, so it may only be deleted later.
        buffers_.erase(socket);
        socket->deleteLater();
      });
    }
  });
}

HttpFixture::~HttpFixture() = default;

// A second handler for the same path replaces the first.
void HttpFixture::route(const std::string& path, Handler handler) { routes_[path] = std::move(handler); }

std::string HttpFixture::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(server_->serverPort()) + path;
}

// Also for handlers that answer in parts: write the head, then pieces of the body, then close().
QByteArray HttpFixture::head(int status, const Headers& headers) {
  QByteArray text = "HTTP/1.1 " + QByteArray::number(status) + " " + reasonOf(status) + "\r\n";
  for (const auto& [name, value] : headers) text += QByteArray::fromStdString(name + ": " + value + "\r\n");
  text += "Connection: close\r\n\r\n";
  return text;
}

// Runs for each chunk that arrives and parses again from the start of the buffer until the request
// is whole.
void HttpFixture::read(QTcpSocket* socket) {
  auto found = buffers_.find(socket);
  if (found == buffers_.end()) return;
  QByteArray& buffer = found->second;
  buffer += socket->readAll();
  const qsizetype end = buffer.indexOf("\r\n\r\n");
  if (end < 0) return;

  Request request;
  const QList<QByteArray> lines = buffer.left(end).split('\n');
  const QList<QByteArray> first = lines.first().trimmed().split(' ');
  if (first.size() < 2) return;
  request.method = first[0].toStdString();
  request.path = first[1].toStdString();
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    if (colon < 0) continue;
    request.headers[lines[i].left(colon).trimmed().toLower().toStdString()] =
        lines[i].mid(colon + 1).trimmed().toStdString();
  }
  const auto length = request.headers.find("content-length");
  const qsizetype bodyLength = length == request.headers.end() ? 0 : std::stoll(length->second);
  // With the headers ending at offset 100 and a body of 20, the request is whole at 124 bytes, the
  // 4 being the empty line's break. Without a Content-Length the body counts as empty.
  if (buffer.size() < end + 4 + bodyLength) return;
  request.body = buffer.mid(end + 4, bodyLength);
  buffer.clear();  // one request per connection

  requests_.push_back(request);
  // "/a?x=1" is routed as "/a"; without a '?' the whole path is used.
  const std::string route = request.path.substr(0, request.path.find('?'));
  auto exchange = std::make_shared<Exchange>(std::move(request), socket);
  auto handler = routes_.find(route);
  if (handler == routes_.end()) {
    exchange->respond(404, {{"Content-Type", "text/plain"}}, "no such path");
  } else {
    // A handler that neither answers nor keeps the exchange leaves the client waiting on an open
    // connection.
    handler->second(exchange);
  }
}

}  // namespace korvanta::testing

#pragma once

#include <QByteArray>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korvanta::testing {

// An HTTP/1.1 server on 127.0.0.1, on the test's thread, whose answers the test writes itself:
// complete, in parts, late or never. Every connection closes after its answer.
class HttpFixture {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  struct Request {
    std::string method;
    std::string path;  // with its query
    std::map<std::string, std::string> headers;  // names in lower case
    QByteArray body;
  };

  // One request and its connection. A handler may keep it to answer later.
  class Exchange {
   public:
    Exchange(Request request, QTcpSocket* socket) : request_(std::move(request)), socket_(socket) {}
    const Request& request() const { return request_; }
    void write(const QByteArray& bytes);
    // Closes the connection once everything written has gone out.
    void close();
    // A complete answer with its content-length, then close().
    void respond(int status, Headers headers = {}, const QByteArray& body = {});

   private:
    Request request_;
    QPointer<QTcpSocket> socket_;
  };
  using Handler = std::function<void(const std::shared_ptr<Exchange>&)>;

  HttpFixture();
  ~HttpFixture();
  HttpFixture(const HttpFixture&) = delete;
  HttpFixture& operator=(const HttpFixture&) = delete;

  // Answers requests for `path` (matched without the query); other paths get 404.
  void route(const std::string& path, Handler handler);
  std::string url(const std::string& path) const;
  const std::vector<Request>& requests() const { return requests_; }

  // Status line and headers with "Connection: close", up to the empty line.
  static QByteArray head(int status, const Headers& headers = {});

 private:
  void read(QTcpSocket* socket);

  std::unique_ptr<QTcpServer> server_;
  std::map<std::string, Handler> routes_;
  std::vector<Request> requests_;
  std::map<QTcpSocket*, QByteArray> buffers_;
};

}  // namespace korvanta::testing

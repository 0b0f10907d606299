#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QNetworkAccessManager;

namespace korvanta {

// The answer to one request of the logging client.
struct LoggingHttpOutcome {
  int status = 0;          // 0 when no answer came
  std::string failure;     // why no answer came; empty when one did
  QByteArray body;
  bool ok() const { return failure.empty() && status >= 200 && status <= 299; }
  // The failure or the status, for a console line (never the body: it may echo a secret).
  std::string reason() const;
};

// POSTs for the cloud-logging client, on a QNetworkAccessManager of the thread that makes it.
// Unlike the player's HttpService it logs nothing: a log line about a failed log write would
// come back as a record to write. Redirects are not followed, so that a bearer token never
// travels to a host it was not meant for, and a request without an answer after timeoutMs on
// the side's clock is aborted, so that a dead endpoint cannot hold a write slot for ever.
class LoggingHttp {
 public:
  static constexpr int64_t timeoutMs = 60000;
  using Headers = std::vector<std::pair<QByteArray, QByteArray>>;

  LoggingHttp();
  ~LoggingHttp();
  LoggingHttp(const LoggingHttp&) = delete;
  LoggingHttp& operator=(const LoggingHttp&) = delete;

  QCoro::Task<LoggingHttpOutcome> post(std::string url, QByteArray contentType, QByteArray body,
                                       Headers headers = {});

 private:
  std::shared_ptr<QNetworkAccessManager> manager_;
};

}  // namespace korvanta

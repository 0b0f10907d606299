#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "runtime/notifier.h"
#include "runtime/json.h"

namespace korvanta {

class AccessTokenSource;
class LoggingHttp;
struct LoggingHttpOutcome;

// Writes log entries with the Cloud Logging API's entries.write, one request per entry.
//
// A record must never cost more than its own write: at most maxInFlight writes run at once, and
// the entries that wait for a slot are kept in a queue of at most maxQueued, from which the
// oldest is dropped (and counted) when a new one finds it full. The outcome of a write is
// counted and, at the start and end of a run of failures, told on the console; it never becomes
// a log record, since that record would be written in turn.
class CloudLoggingClient : public std::enable_shared_from_this<CloudLoggingClient> {
 public:
  static constexpr std::size_t maxInFlight = 8;
  static constexpr std::size_t maxQueued = 10000;

  CloudLoggingClient(std::string endpoint, std::shared_ptr<AccessTokenSource> tokens,
                     std::shared_ptr<LoggingHttp> http);
  ~CloudLoggingClient();
  CloudLoggingClient(const CloudLoggingClient&) = delete;
  CloudLoggingClient& operator=(const CloudLoggingClient&) = delete;

  // Queues the write of one entry and starts what the limits allow.
  void write(const Json& entry);

  // Posts one entries.write body of its own, outside the queue, its limits and its counters,
  // for a caller that keeps what it sends until it is answered; asks for a token first when
  // none is kept. Logs nothing.
  QCoro::Task<LoggingHttpOutcome> writeBatch(QByteArray body);

  // Until no write runs or waits, at most `timeoutMs` on the side's clock (a stop lets the last
  // records leave without being held up by a slow server).
  QCoro::Task<> drained(int64_t timeoutMs);

  std::size_t inFlight() const { return inFlight_; }
  std::size_t queued() const { return queue_.size(); }
  uint64_t written() const { return written_; }
  uint64_t failed() const { return failed_; }
  uint64_t dropped() const { return dropped_; }

 private:
  void pump();
  void pumpOnce();
  static QCoro::Task<> send(std::shared_ptr<CloudLoggingClient> self, std::string token, QByteArray body);
  static QCoro::Task<> renewToken(std::shared_ptr<CloudLoggingClient> self);
  void succeeded();
  void failedWrites(uint64_t count, const std::string& reason);

  std::string endpoint_;
  std::shared_ptr<AccessTokenSource> tokens_;
  std::shared_ptr<LoggingHttp> http_;
  std::deque<QByteArray> queue_;
  std::size_t inFlight_ = 0;
  bool renewing_ = false;
  bool pumping_ = false;
  bool pumpAgain_ = false;
  uint64_t written_ = 0;
  uint64_t failed_ = 0;
  uint64_t dropped_ = 0;
  uint64_t failedInRun_ = 0;   // failures since the last successful write
  uint64_t droppedInRun_ = 0;  // drops since the queue was last empty
  Notifier idle_;              // told when the last write has ended and none waits
};

}  // namespace korvanta

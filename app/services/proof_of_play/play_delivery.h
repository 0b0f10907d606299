#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>

#include "runtime/json.h"
#include "utilities/logging_service/logging_http.h"

namespace korvanta {

class ProofOfPlay;
class Timer;

// Sends the journal's records to Cloud Logging, oldest first, as entries of the log
// "proof_of_play" whose insertId is the record's id, so that a batch sent twice is stored once.
// A batch leaves when kBatch records wait, or every kIntervalMs while any wait; its records
// leave the journal only once the write was answered with success. A failed write (network,
// token, API) is tried again after a jittered wait that doubles up to kMaxRetryMs; while remote
// logging is off the records stay where they are.
class PlayDelivery : public std::enable_shared_from_this<PlayDelivery> {
 public:
  static constexpr size_t kBatch = 500;
  static constexpr int64_t kIntervalMs = 60000;
  static constexpr int64_t kFirstRetryMs = 5000;
  static constexpr int64_t kMaxRetryMs = 300000;
  static constexpr char kLogName[] = "projects/korvanta-player/logs/proof_of_play";

  // Posts one entries.write body; none when remote logging is off.
  using Writer = std::function<QCoro::Task<std::optional<LoggingHttpOutcome>>(QByteArray)>;

  PlayDelivery(std::shared_ptr<ProofOfPlay> plays, Writer writer);
  ~PlayDelivery();
  PlayDelivery(const PlayDelivery&) = delete;
  PlayDelivery& operator=(const PlayDelivery&) = delete;

  // Arms the first round.
  void start();
  // A record was added: a full batch leaves at once.
  void nudge();
  // Ends the rounds; a write in flight finishes without touching the journal's records again.
  void stop();

  // The entry of one record.
  static Json entryOf(const Json& record);

  uint64_t delivered() const { return delivered_; }
  uint64_t failures() const { return failures_; }
  bool sending() const { return sending_; }

 private:
  void schedule(int64_t delayMs);
  void attempt();
  static QCoro::Task<> send(std::shared_ptr<PlayDelivery> self);
  int64_t retryDelay();

  std::shared_ptr<ProofOfPlay> plays_;
  Writer writer_;
  std::shared_ptr<Timer> timer_;
  std::mt19937_64 random_;
  bool sending_ = false;
  bool stopped_ = false;
  int failedInRow_ = 0;
  uint64_t delivered_ = 0;
  uint64_t failures_ = 0;
};

}  // namespace korvanta

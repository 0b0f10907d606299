/*
 * Runs a loop that has at most one write under way: a timer or a nudge leads to attempt(), which
 * starts send(), and send() ends by arming the timer or calling attempt() again. The sending flag
 * keeps rounds from overlapping, and the count of failures in a row sets the next wait. These
 * members have no lock, so calls must come from the thread of the side whose clock drives the
 * timer.
 */
#include "services/proof_of_play/play_delivery.h"

#include "runtime/clock.h"
#include "runtime/side.h"
#include "runtime/task.h"
#include "services/proof_of_play/proof_of_play.h"
#include "utilities/console_log.h"
#include "utilities/map_json_helper.h"

namespace korvanta {

namespace {

// Standard error only: a log record about a failed write would go out through the same
// failing endpoint.
void tellConsole(const std::string& message) {
  writeConsoleLog(Json{{"level", static_cast<int>(LogLevel::warning)}, {"message", message}});
}

}  // namespace

PlayDelivery::PlayDelivery(std::shared_ptr<ProofOfPlay> plays, Writer writer)
    : plays_(std::move(plays)), writer_(std::move(writer)), random_(std::random_device{}()) {}

PlayDelivery::~PlayDelivery() {
  if (timer_) timer_->cancel();
}

void PlayDelivery::start() { schedule(kIntervalMs); }

void PlayDelivery::stop() {
  // Nothing resets this flag, so a start() after stop() arms no timer.
  stopped_ = true;
  if (timer_) timer_->cancel();
}

void PlayDelivery::nudge() {
  // During a backoff new records must not cut the wait short, hence the check for failures in a
  // row.
  if (stopped_ || sending_ || failedInRow_ > 0) return;
  if (plays_->journal().records() >= kBatch) attempt();
}

void PlayDelivery::schedule(int64_t delayMs) {
  if (timer_) timer_->cancel();
  if (stopped_) return;
  // A weak pointer lets the owner drop the delivery while a timer is armed. It also means the
  // object must be held by a shared_ptr before start().
  std::weak_ptr<PlayDelivery> weak = weak_from_this();
  timer_ = Side::current().clock().singleShot(delayMs, [weak] {
    if (auto self = weak.lock()) self->attempt();
  });
}

void PlayDelivery::attempt() {
  if (stopped_ || sending_) return;
  if (timer_) timer_->cancel();
  if (plays_->journal().records() == 0) {
    schedule(kIntervalMs);
    return;
  }
  // Set before the spawn, because the task runs at once up to its first wait.
  sending_ = true;
  spawn(send(shared_from_this()));
}

Json PlayDelivery::entryOf(const Json& record) {
  Json entry = Json::object();
  entry["logName"] = kLogName;
  entry["resource"] = Json{{"type", "global"}};
  entry["insertId"] = MapExtGetObject::get<std::string>(record, "id", "");
  entry["timestamp"] = MapExtGetObject::get<std::string>(record, "end", "");
  entry["severity"] = "INFO";
  entry["labels"] = Json{{"device", MapExtGetObject::get<std::string>(record, "device_id", "")}};
  entry["jsonPayload"] = record;
  return entry;
}

QCoro::Task<> PlayDelivery::send(std::shared_ptr<PlayDelivery> self) {
  auto batch = self->plays_->journal().oldest(kBatch);
  Json entries = Json::array();
  for (const auto& stored : batch) entries.push_back(entryOf(stored.record));
  const Json body = {{"entries", std::move(entries)}};
  std::optional<LoggingHttpOutcome> outcome;
  try {
    // Invalid UTF-8 is replaced because a strict dump would throw, and the same oldest batch would
    // then fail at every retry.
    outcome = co_await self->writer_(
        QByteArray::fromStdString(body.dump(-1, ' ', false, Json::error_handler_t::replace)));
  } catch (const std::exception& failure) {
    outcome = LoggingHttpOutcome{0, failure.what(), {}};
  }
  // Cleared before the branches below, since attempt() returns at once while it is set.
  self->sending_ = false;
  if (self->stopped_) co_return;
  if (!outcome) {
    self->schedule(kIntervalMs);  // remote logging is off: the records wait in the journal
    co_return;
  }
  if (!outcome->ok()) {
    ++self->failures_;
    // Only the first failure in a row is told, so a long outage gives one console line.
    if (self->failedInRow_++ == 0) {
      tellConsole("Proof of play: delivery failed (" + outcome->reason() + "); retrying with backoff");
    }
    self->schedule(self->retryDelay());
    co_return;
  }
  if (self->failedInRow_ > 0) tellConsole("Proof of play: delivery works again");
  self->failedInRow_ = 0;
  self->delivered_ += batch.size();
  self->plays_->delivered(batch);
  // A backlog goes out without pauses: of 1200 records, two batches of 500 follow each other and
  // the last 200 wait for the timer.
  if (self->plays_->journal().records() >= kBatch) {
    self->attempt();
  } else {
    self->schedule(kIntervalMs);
  }
}

int64_t PlayDelivery::retryDelay() {
  int64_t step = kFirstRetryMs;
  // The first failure gives 5000 ms, the fourth 40000, and the seventh reaches 320000, which is
  // cut to 300000. Stopping at the limit also keeps the doubling from overflowing after many
  // failures.
  for (int i = 1; i < failedInRow_ && step < kMaxRetryMs; ++i) step *= 2;
  step = std::min(step, kMaxRetryMs);
  // Between half the step and the whole of it: spread out, yet never at once again.
  std::uniform_int_distribution<int64_t> spread(step / 2, step);
  return spread(random_);
}

}  // namespace korvanta

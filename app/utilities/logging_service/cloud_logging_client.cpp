/*
 * Moves entries from a bounded queue into a limited number of concurrent posts. write() serialises
 * and queues an entry, pump() starts what the token and the free slots allow, and send() and
 * renewToken() call pump() again when they end, so the queue advances without a timer. They share
 * the queue, flags and counters without a lock, so calls have to stay on one thread. The client
 * must be owned by a shared_ptr, because both coroutines hold it through shared_from_this().
 */
#include "utilities/logging_service/cloud_logging_client.h"

#include "runtime/wait.h"
#include "utilities/console_log.h"
#include "utilities/logging_service/access_token_source.h"
#include "utilities/logging_service/logging_http.h"

namespace korvanta {

namespace {

constexpr int kConsoleLevel = static_cast<int>(LogLevel::warning);

// Standard error only: a record on the player's log would come back here to be written.
void tellConsole(const std::string& message) {
  writeConsoleLog(Json{{"level", kConsoleLevel}, {"message", message}});
}

}  // namespace

CloudLoggingClient::CloudLoggingClient(std::string endpoint, std::shared_ptr<AccessTokenSource> tokens,
                                       std::shared_ptr<LoggingHttp> http)
    : endpoint_(std::move(endpoint)), tokens_(std::move(tokens)), http_(std::move(http)) {}

CloudLoggingClient::~CloudLoggingClient() = default;

void CloudLoggingClient::write(const Json& entry) {
  if (queue_.size() >= maxQueued) {
    queue_.pop_front();
    ++dropped_;
    if (droppedInRun_++ == 0) {
      tellConsole("Cloud log cannot keep up: " + std::to_string(maxQueued) +
                  " entries wait; the oldest are dropped");
    }
  }
  const Json body = {{"entries", Json::array({entry})}};
  // By default dump() throws on text that is not UTF-8; with the replace handler such a record is
  // still written, with substitute characters.
  queue_.push_back(QByteArray::fromStdString(body.dump(-1, ' ', false, Json::error_handler_t::replace)));
  pump();
}

// A write or token renewal that ends at once calls back in here; it only asks the running loop
// to go round again, so the stack never grows with the queue.
void CloudLoggingClient::pump() {
  if (pumping_) {
    pumpAgain_ = true;
    return;
  }
  pumping_ = true;
  do {
    pumpAgain_ = false;
    pumpOnce();
  } while (pumpAgain_);
  pumping_ = false;

  // A run of drops ends as soon as nothing waits, even while writes are still running; idle_ needs
  // both to be over.
  if (queue_.empty() && droppedInRun_ > 0) {
    tellConsole("Cloud log dropped " + std::to_string(droppedInRun_) + " entries that it could not write in time");
    droppedInRun_ = 0;
  }
  if (queue_.empty() && inFlight_ == 0) idle_.notify();
}

QCoro::Task<> CloudLoggingClient::drained(int64_t timeoutMs) {
  // Only pump() notifies idle_, so waiting on a client that is already idle could last the whole
  // timeout.
  if (queue_.empty() && inFlight_ == 0) co_return;
  auto self = shared_from_this();
  co_await waitForSignal(&idle_, &Notifier::notified, timeoutMs);
}

QCoro::Task<LoggingHttpOutcome> CloudLoggingClient::writeBatch(QByteArray body) {
  auto self = shared_from_this();
  LoggingHttpOutcome outcome;
  try {
    auto token = tokens_->current();
    if (!token && co_await tokens_->refresh()) token = tokens_->current();
    if (!token) {
      outcome.failure = "no access token";
      co_return outcome;
    }
    LoggingHttp::Headers headers;
    headers.emplace_back(QByteArrayLiteral("Authorization"), QByteArray::fromStdString("Bearer " + *token));
    outcome = co_await http_->post(endpoint_, QByteArrayLiteral("application/json"), std::move(body),
                                   std::move(headers));
  } catch (const std::exception& failure) {
    outcome.failure = failure.what();
  }
  // The queue uses the same token source, so forgetting a refused token here also makes pumpOnce()
  // renew before its next send.
  if (outcome.status == 401) tokens_->invalidate();
  co_return outcome;
}

void CloudLoggingClient::pumpOnce() {
  while (!queue_.empty() && inFlight_ < maxInFlight) {
    // Read again for each entry, since a send that ends at once with a 401 invalidates the token
    // within this loop.
    const auto token = tokens_->current();
    if (!token) {
      if (!renewing_) {
        // Set before the call: a renewal that ends without suspending clears the flag itself, and
        // setting it afterwards would block all later renewals.
        renewing_ = true;
        renewToken(shared_from_this());
      }
      return;
    }
    QByteArray body = std::move(queue_.front());
    queue_.pop_front();
    // The entry leaves the queue and takes its slot before send() starts, because send() may
    // finish at once and its decrement would wrap the unsigned count below zero.
    ++inFlight_;
    send(shared_from_this(), *token, std::move(body));
  }
}

QCoro::Task<> CloudLoggingClient::renewToken(std::shared_ptr<CloudLoggingClient> self) {
  bool renewed = false;
  try {
    renewed = co_await self->tokens_->refresh();
  } catch (...) {
  }
  self->renewing_ = false;
  if (!renewed) {
    // Without a token none of the waiting entries can be written.
    const auto waiting = self->queue_.size();
    // Emptying the queue also keeps the pump() below from starting another renewal straight away;
    // the next write() tries again.
    self->queue_.clear();
    self->failedWrites(waiting, "no access token");
  }
  self->pump();
}

QCoro::Task<> CloudLoggingClient::send(std::shared_ptr<CloudLoggingClient> self, std::string token,
                                       QByteArray body) {
  LoggingHttpOutcome outcome;
  LoggingHttp::Headers headers;
  headers.emplace_back(QByteArrayLiteral("Authorization"), QByteArray::fromStdString("Bearer " + token));
  // Exceptions become an outcome so that the slot is given back below. A slot lost each time would
  // stop all sending after maxInFlight failures.
  try {
    outcome = co_await self->http_->post(self->endpoint_, QByteArrayLiteral("application/json"), std::move(body),
                                         std::move(headers));
  } catch (const std::exception& failure) {
    outcome.failure = failure.what();
  } catch (...) {
    outcome.failure = "unknown failure";
  }
  --self->inFlight_;
  if (outcome.ok()) {
    self->succeeded();
  } else {
    // The token may have been revoked or have expired early: the next write asks for another.
    if (outcome.status == 401) self->tokens_->invalidate();
    self->failedWrites(1, outcome.reason());
  }
  self->pump();
}

void CloudLoggingClient::succeeded() {
  ++written_;
  if (failedInRun_ > 0) {
    tellConsole("Cloud log writes work again after " + std::to_string(failedInRun_) + " failed");
    failedInRun_ = 0;
  }
}

void CloudLoggingClient::failedWrites(uint64_t count, const std::string& reason) {
  if (count == 0) return;
  failed_ += count;
  // Tested before the count is added, so only the first failure of a run is told. A failed renewal
  // with 5 entries waiting and then one failed send print one line, and the next success reports
  // 6.
  if (failedInRun_ == 0) {
    tellConsole("Cloud log write failed (" + reason + "); further failures are counted until a write succeeds");
  }
  failedInRun_ += count;
}

}  // namespace korvanta

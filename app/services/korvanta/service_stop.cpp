#include "services/korvanta/service_stop.h"

#include <exception>
#include <memory>

#include "notifications/notification.h"
#include "services/korvanta/event_dispatcher.h"
#include "runtime/side.h"
#include "runtime/task.h"
#include "runtime/wait.h"
#include "utilities/logging_service/logging_service.h"

namespace korvanta {
namespace {

QCoro::Task<> goodbye(std::shared_ptr<Notification> channel) {
  if (channel) co_await channel->disconnected(ServiceStop::kGoodbyeWaitMs);
}

QCoro::Task<> lastRecords(std::shared_ptr<LoggingService> remote) {
  if (!remote) co_return;
  // The disposal's own records reach the log service through the event loop.
  co_await sleepFor(0);
  co_await remote->drained(ServiceStop::kLogWaitMs);
}

}  // namespace

QCoro::Task<> ServiceStop::dispose() {
  co_await eventInIsolate(std::make_shared<Event>(EventType::ISOLATE_DISPOSE));
  auto& locator = Side::current().locator();
  // Both run at once (tasks start when made): the stop takes the longer wait, not their sum.
  auto channel = goodbye(locator.find<Notification>());
  auto records = lastRecords(locator.find<LoggingService>());
  try {
    co_await std::move(channel);
  } catch (...) {
    logFailure(std::current_exception());  // the stop goes on all the same
  }
  try {
    co_await std::move(records);
  } catch (...) {
    logFailure(std::current_exception());
  }
}

}  // namespace korvanta

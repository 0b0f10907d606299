#include "runtime/side.h"

#include "runtime/event.h"

namespace korvanta {
namespace {

thread_local Side* tCurrent = nullptr;
thread_local std::unique_ptr<Side> tDefault;

}  // namespace

Side::Side(std::shared_ptr<Clock> clock, Config config) : clock_(std::move(clock)), config_(std::move(config)) {}

Side::~Side() {
  // Cancel what is still waiting so that no timer fires into a side that is gone.
  for (auto& [type, timer] : pendingEvent_) {
    if (timer) timer->cancel();
  }
}

Side& Side::current() {
  if (!tCurrent) {
    tDefault = std::make_unique<Side>(std::make_shared<RealClock>(), Config::load());
    tCurrent = tDefault.get();
  }
  return *tCurrent;
}

bool Side::hasCurrent() { return tCurrent != nullptr; }

Logger& Side::logger() {
  if (!logger_) {
    logger_ = std::make_unique<Logger>();
    logger_->listen(&Event::sendLogRecord);
  }
  return *logger_;
}

SideScope::SideScope(std::shared_ptr<Clock> clock, Config config)
    : side_(std::make_unique<Side>(std::move(clock), std::move(config))), previous_(tCurrent) {
  tCurrent = side_.get();
}

SideScope::~SideScope() { tCurrent = previous_; }

}  // namespace korvanta

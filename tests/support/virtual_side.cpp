/*
 * Narrows the recorded sends by event type, then to log objects and message texts, and builds the
 * side around one virtual clock shared with the recorder.
 */
#include "support/virtual_side.h"

namespace korvanta::testing {

std::vector<RecordingSender::Sent> RecordingSender::ofType(EventType type) const {
  std::vector<Sent> result;
  for (const auto& item : sent) {
    if (item.event->type() == type) result.push_back(item);
  }
  return result;
}

std::vector<Json> RecordingSender::logs() const {
  std::vector<Json> result;
  for (const auto& item : ofType(EventType::LOGGING)) result.push_back(item.event->object);
  return result;
}

std::vector<std::string> RecordingSender::messages(LogLevel level) const {
  std::vector<std::string> lines;
  for (const auto& log : logs()) {
    // An object without a level reads as -1, and one without a message as an empty text.
    if (log.value("level", -1) == static_cast<int>(level)) lines.push_back(log.value("message", ""));
  }
  return lines;
}

VirtualSide::VirtualSide(Config config, bool withSender)
    : clock_(std::make_shared<VirtualClock>()),
      scope_(clock_, std::move(config)),
      sender_(std::make_shared<RecordingSender>(*clock_)) {
  // Without the sender, sender() still returns the recorder, but it is not in the locator.
  if (withSender) side().locator().registerSingleton<EventSender>(sender_);
}

}  // namespace korvanta::testing

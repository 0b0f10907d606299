#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "runtime/constants/enums.h"
#include "runtime/logger.h"
#include "runtime/json.h"

namespace korvanta {

// The one record through which the components ask each other for work. A value: posting it to
// the other side copies it; within a side listeners share one instance (std::shared_ptr<Event>).
class Event {
 public:
  explicit Event(EventType type, Json object = nullptr, Json response = nullptr)
      : type_(type), object(std::move(object)), response(std::move(response)) {}

  EventType type() const { return type_; }

  // Sends this event: at once (0), after `delay` ms (replacing the pending delayed send of this
  // type, except for TOAST), or, for a negative delay, withdraws the pending delayed send.
  void send(int64_t delay = 0) const&;
  // The same for a temporary, whose payload is moved instead of copied.
  void send(int64_t delay = 0) &&;

  Event& processed() {
    hadProcessed = true;
    return *this;
  }

  Json toJson() const;
  // Hands `use` the same form without copying the payload: it is moved into the form for the
  // call and back afterwards (also when `use` fails). `use` must not reach this event meanwhile.
  void lendJson(const std::function<void(const Json&)>& use);
  // Fails with std::invalid_argument for a bad "event" index or a non-boolean "hadProcessed".
  static Event jsonToEvent(const Json& map);

  // The side's logger; its first use adds the LOGGING converter.
  static Logger& log();
  static void logListen(Logger::Listener callback);

  // The LOGGING converter: sends the record at once as a LOGGING event.
  static void sendLogRecord(const LogRecord& record);
  // The object of a LOGGING event for a record.
  static Json loggingObject(const LogRecord& record);

 private:
  EventType type_;

 public:
  Json object;
  Json response;
  bool hadProcessed = false;
};

using EventPtr = std::shared_ptr<Event>;

// Internal step of send(): clears the pending entry of the type and hands the event to the
// side's EventSender, or drops it when none is registered.
void doSend(const EventPtr& event);

}  // namespace korvanta

#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "runtime/event.h"

namespace korvanta {

// One command of a command message: the event it asks for and when.
struct Command {
  EventType type;
  Json data;
  Json response;  // a map or null
  int64_t delayMs;
};

// Reads a command message, a JSON array of command maps, handing each command to `take` in
// order as it is read. A map
// whose "type" is not "event" (in any case) or that names no event is passed over; one naming
// an unknown event or with a "response" that is not a map is logged and passed over. Text that
// is not an array is logged and gives none; reading stops, logged, at the first element that is
// not a map.
void readCommandPayload(const std::string& text, const std::function<void(Command&&)>& take);

}  // namespace korvanta

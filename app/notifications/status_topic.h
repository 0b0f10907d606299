#pragma once

#include <optional>
#include <string>

#include "runtime/json.h"

namespace korvanta {

// The command channel's status topic in its settings: "status-topic" when set, else the first
// topic of "subscribes" followed by "/status"; none when there is neither. Read by the channel
// for its status and by the MQTT transport for its last will.
std::optional<std::string> statusTopicOf(const Json& settings);

}  // namespace korvanta

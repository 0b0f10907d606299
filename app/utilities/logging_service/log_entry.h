#pragma once

#include <string>

#include "runtime/json.h"

namespace korvanta {

// The Cloud Logging entry for one LOGGING object, members in the order the log expects:
// "jsonPayload" ("message", then the record's "payload" members, a "message" among them taking
// the first one's place), "labels" (device, deviceName, deviceVer from the device info),
// "logName", "resource" and "severity". Reads nothing that could log a failure.
Json logEntry(const Json& record, const Json& deviceInfo, const std::string& deviceId, const std::string& severity);

}  // namespace korvanta

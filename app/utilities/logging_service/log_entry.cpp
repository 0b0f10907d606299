#include "utilities/logging_service/log_entry.h"

#include "utilities/map_json_helper.h"

namespace korvanta {

namespace {

// Text reads convert whatever they find and never log.
std::string text(const Json& map, std::string_view key) { return MapExtGetObject::get<std::string>(map, key, ""); }

}  // namespace

Json logEntry(const Json& record, const Json& deviceInfo, const std::string& deviceId, const std::string& severity) {
  Json payload = Json::object();
  payload["message"] = text(record, "message");
  // A payload that is not a map counts as none, without a cast-failure log: that log would be
  // one more record to write.
  if (const auto extra = record.find("payload"); extra != record.end() && extra->is_object()) {
    for (auto it = extra->begin(); it != extra->end(); ++it) payload[it.key()] = it.value();
  }
  Json entry = Json::object();
  entry["jsonPayload"] = std::move(payload);
  entry["labels"] = Json{{"device", text(deviceInfo, "device_id")},
                         {"deviceName", text(deviceInfo, "device_name")},
                         {"deviceVer", text(deviceInfo, "app_ver")}};
  entry["logName"] = "projects/korvanta-player/logs/device-" + deviceId;
  entry["resource"] = Json{{"type", "global"}};
  entry["severity"] = severity;
  return entry;
}

}  // namespace korvanta

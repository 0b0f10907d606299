#include "runtime/constants/enums.h"

namespace korvanta {
namespace {

constexpr std::array<std::string_view, kEventTypeCount> kNames = {
    "CHECK_IN",          "ISOLATE_START",        "ISOLATE_READY",       "DEVICE_CHANGED",
    "CONTENT_DOWNLOAD",  "TEST_EVENT",           "CONTENT_READY",       "CONTENT_SCHEDULE",
    "TOAST",             "ISOLATE_DISPOSE",      "DEVICE_LOADED",       "PROCESS_NOTIFICATION",
    "CONTENT_VIEW",      "CONTENT_END",          "DEVICE_START",        "DEVICE_STOP",
    "DEVICE_RESUME",     "DEVICE_PAUSE",         "DOWNLOAD_PROGRESS",   "NETWORK_CONNECTION",
    "DOWNLOAD_INTERRUPTED", "DEVICE_UNCHANGED",  "LOGGING",             "CHECK_CONNECTION",
    "NOTIFICATION_STATUS", "NOTIFICATION_CONNECTED", "NOTIFICATION_RESPONSE", "SHOW_INFO",
    "HIDE_INFO",         "RESTART_APP",          "PLAYER_STARTED",      "DEVICE_UI_UPDATE",
    "INSTALL_APP",       "START_PLAYER",         "STOP_PLAYER",         "RESTART_PLAYER",
    "START_SERVICE",     "RESTART_SERVICE",      "REQUEST_SERVER",      "CHANGE_SERVER",
    "SCREENSHOT",        "DEVICE_INFO",          "PLAYER_STATUS",       "ACTIVE_CONTENTS",
    "CLEAR",             "MOVE_ASSET",           "PLAY_RECORD",
};

static_assert(static_cast<int>(EventType::PLAY_RECORD) == kEventTypeCount - 1);

}  // namespace

std::string_view eventTypeName(EventType type) { return kNames.at(static_cast<size_t>(type)); }

std::optional<EventType> eventTypeFromName(std::string_view name) {
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<EventType>(i);
  }
  return std::nullopt;
}

std::optional<EventType> eventTypeFromIndex(long long index) {
  if (index < 0 || index >= kEventTypeCount) return std::nullopt;
  return static_cast<EventType>(index);
}

}  // namespace korvanta

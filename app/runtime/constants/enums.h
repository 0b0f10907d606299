#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace korvanta {

// The order is part of the wire format: the JSON form of an event carries the index.
enum class EventType : int {
  CHECK_IN,
  ISOLATE_START,
  ISOLATE_READY,
  DEVICE_CHANGED,
  CONTENT_DOWNLOAD,
  TEST_EVENT,
  CONTENT_READY,
  CONTENT_SCHEDULE,
  TOAST,
  ISOLATE_DISPOSE,
  DEVICE_LOADED,
  PROCESS_NOTIFICATION,
  CONTENT_VIEW,
  CONTENT_END,
  DEVICE_START,
  DEVICE_STOP,
  DEVICE_RESUME,
  DEVICE_PAUSE,
  DOWNLOAD_PROGRESS,
  NETWORK_CONNECTION,
  DOWNLOAD_INTERRUPTED,
  DEVICE_UNCHANGED,
  LOGGING,
  CHECK_CONNECTION,
  NOTIFICATION_STATUS,
  NOTIFICATION_CONNECTED,
  NOTIFICATION_RESPONSE,
  SHOW_INFO,
  HIDE_INFO,
  RESTART_APP,
  PLAYER_STARTED,
  DEVICE_UI_UPDATE,
  INSTALL_APP,
  START_PLAYER,
  STOP_PLAYER,
  RESTART_PLAYER,
  START_SERVICE,
  RESTART_SERVICE,
  REQUEST_SERVER,
  CHANGE_SERVER,
  SCREENSHOT,
  DEVICE_INFO,
  PLAYER_STATUS,
  ACTIVE_CONTENTS,
  CLEAR,
  MOVE_ASSET,
  // Added after the table of the wire format, so that every earlier index keeps its place.
  PLAY_RECORD,
};

inline constexpr int kEventTypeCount = 47;

std::string_view eventTypeName(EventType type);
// Looks a type up by its exact name ("CHECK_IN").
std::optional<EventType> eventTypeFromName(std::string_view name);
// The type at an index of the table, or none when the index is outside it.
std::optional<EventType> eventTypeFromIndex(long long index);

inline int eventTypeIndex(EventType type) { return static_cast<int>(type); }

// Connectivity kinds in index order, as the connection monitor reports them.
inline constexpr std::array<std::string_view, 7> kConnectivityNames = {
    "bluetooth", "wifi", "ethernet", "mobile", "none", "vpn", "other"};

// Ordinals of the log level scale carried by LOGGING objects.
enum class LogLevel : int { trace = 2, debug = 3, info = 4, warning = 5, error = 6, fatal = 8 };

}  // namespace korvanta

#include "host/platform/display_presence.h"

#include <cstdlib>

namespace korvanta::platform {

namespace {

std::string_view variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

// The platforms that draw on a display server: the names Qt gives them, with or without
// options ("xcb:...") or a fallback list ("wayland;xcb").
bool needsDisplayServer(std::string_view platform) {
  if (platform.empty()) return true;
  const auto name = platform.substr(0, platform.find_first_of(":;"));
  return name == "xcb" || name.starts_with("wayland");
}

}  // namespace

bool displayServerMissing(std::string_view qpaPlatform, std::string_view display, std::string_view waylandDisplay) {
  return needsDisplayServer(qpaPlatform) && display.empty() && waylandDisplay.empty();
}

bool displayServerMissing() {
  return displayServerMissing(variable("QT_QPA_PLATFORM"), variable("DISPLAY"), variable("WAYLAND_DISPLAY"));
}

}  // namespace korvanta::platform

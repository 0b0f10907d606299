#pragma once

#include <string_view>

namespace korvanta::platform {

// Without a display server to draw on, Qt's X11 and Wayland platforms abort the process with a
// message that points at a reinstall. The player says what is missing instead and ends with
// its own code, which its units keep from restarting it in a loop.
inline constexpr int kNoDisplayExitCode = 78;
inline constexpr const char* kNoDisplayMessage =
    "no display: set WAYLAND_DISPLAY or DISPLAY, or run korvanta-service for a player without a screen";

// True when the window would need a display server that the environment does not name: neither
// DISPLAY nor WAYLAND_DISPLAY is set, and QT_QPA_PLATFORM chooses no platform of its own that
// draws without one (offscreen, eglfs, linuxfb, vnc...). Empty values count as unset.
bool displayServerMissing(std::string_view qpaPlatform, std::string_view display, std::string_view waylandDisplay);
// The same for this process's environment.
bool displayServerMissing();

}  // namespace korvanta::platform

#pragma once

namespace korvanta::platform {

// Lets the player draw on the session it was started in: Qt's Wayland platform where
// WAYLAND_DISPLAY names a compositor (an X server beside it, Xwayland say, is the fallback), X
// otherwise. An explicit QT_QPA_PLATFORM, or a session that says it is X (XDG_SESSION_TYPE=x11),
// is left to Qt. Before the GUI application is made.
void preferSessionPlatform();

}  // namespace korvanta::platform

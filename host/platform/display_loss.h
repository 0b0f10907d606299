#pragma once

namespace korvanta::platform {

// When the display connection breaks (the X server ended), Qt's X backend and Xlib end the
// process with exit(1), from whichever thread noticed. exit() would then destroy the static
// objects of the application module and the thread-local state of the main thread while the
// UI, render and worker threads still use them, and the player died of SIGSEGV. From this call
// on, an exit() that is not the end of main() writes one line and ends the process at once with
// code 1, destroying nothing; so does Xlib's fatal I/O error, and on Wayland the warning with
// which Qt's backend announces its own immediate end. Call it once the application module has
// started.
// `beforeEnd` (may be null) runs first and must keep to async-signal-safe calls.
void endAtOnceOnLibraryExit(void (*beforeEnd)());
// main() is about to return: its exit is the orderly one.
void exitInOrder();

}  // namespace korvanta::platform

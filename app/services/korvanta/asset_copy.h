#pragma once

#include "runtime/event.h"

namespace korvanta {

// The copy a MOVE_ASSET asks for ("filename", "path"), done with the side's file manager: the
// packaged asset is written into the folder. Only a packaged asset, only into our own folders:
// the names come from an event; anything else is refused with an error line.
void copyAsset(const Json& object);

}  // namespace korvanta

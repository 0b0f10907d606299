#pragma once

#include "runtime/event.h"

namespace korvanta {

// The reactions of the side that runs the connection monitor: ISOLATE_READY starts it and turns
// each change into NETWORK_CONNECTION; CHECK_CONNECTION checks again at once.
void reactToConnectionEvents(const EventPtr& event);

}  // namespace korvanta

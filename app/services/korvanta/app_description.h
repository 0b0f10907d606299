#pragma once

#include "runtime/event.h"

namespace korvanta {

namespace platform {
class PlatformPlugins;
}

// The application's description that check-ins carry: package, platform and device record.
// Starts from `directories` (the system directories already collected into it).
Json buildAppDescription(const platform::PlatformPlugins& platform, Json directories = Json::object());

}  // namespace korvanta

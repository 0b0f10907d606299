#pragma once

#include <QCoroTask>

namespace korvanta {

// Builds and registers the service worker's services (on ISOLATE_START), then sends
// ISOLATE_READY. Runs once per worker: a second run fails at its first registration.
QCoro::Task<> serviceStart();

}  // namespace korvanta

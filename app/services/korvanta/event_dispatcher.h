#pragma once

#include <QCoroTask>

#include "services/event.h"

namespace korvanta {

// The service worker's dispatcher: handles each event once (marking it processed) inside an
// error scope that logs every failure of the handler and of work it started without waiting.
QCoro::Task<> eventInIsolate(EventPtr event);

}  // namespace korvanta

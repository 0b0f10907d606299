#pragma once

#include <QCoroTask>
#include <string>
#include <string_view>

#include "runtime/event.h"

namespace korvanta {

// The service worker's dispatcher: handles each event once (marking it processed) inside an
// error scope that logs every failure of the handler and of work it started without waiting.
QCoro::Task<> eventInIsolate(EventPtr event);

// What a DEVICE_INFO object asks for: absent, "setting"; a string, itself; a map, its "type".
std::string deviceInfoType(const Json& object);
// The type that the screen answers on the UI side (its self-check record), not the worker.
inline constexpr std::string_view kScreenInfoType = "screen";

}  // namespace korvanta

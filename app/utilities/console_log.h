#pragma once

#include "runtime/event.h"

namespace korvanta {

// Writes a LOGGING object to standard error when its level reaches the configured
// console_log_level (for operators reading the journal).
void writeConsoleLog(const Json& logging);

}  // namespace korvanta

#pragma once

#include "runtime/event.h"

namespace korvanta {

// Writes a LOGGING object to standard error when its level reaches the configured
// console_log_level (for operators reading the journal).
void writeConsoleLog(const Json& logging);
// A line an operator needs from every start (which device this is): written at info level
// whatever console_log_level says, unless it is "off".
void writeConsoleNotice(const std::string& line);

}  // namespace korvanta

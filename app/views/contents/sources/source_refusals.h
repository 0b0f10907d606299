#pragma once

#include <string>

#include "views/contents/content_values.h"

namespace korvanta {

// How log lines name a source: its type, "id" and "name".
std::string describeSource(const SourceValue& source);

// Logs at error level that `source` was refused `what`, once per source and refusal: a source
// shown again at every turn of its section does not flood the log. UI side only.
void logSourceRefusal(const SourceValue& source, const std::string& what);

}  // namespace korvanta

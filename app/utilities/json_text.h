#pragma once

#include <string_view>

#include "runtime/json.h"

namespace korvanta {

// The deepest nesting of arrays and objects accepted in JSON from outside. The library copies,
// compares and prints values recursively, so a deeper value would overflow the stack wherever
// it is next copied; such text is refused while it is read, before the value exists.
inline constexpr int kMaxJsonDepth = 512;

// Json::parse for text from outside (network, disk, standard input, the other side's messages):
// nesting deeper than kMaxJsonDepth is invalid JSON. Like Json::parse it throws
// Json::parse_error for invalid text, or, when `allowExceptions` is false, returns a discarded
// value.
Json parseJson(std::string_view text, bool allowExceptions = true);

}  // namespace korvanta

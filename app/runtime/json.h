#pragma once

#include <nlohmann/json.hpp>

namespace korvanta {

// The JSON value of the whole player: members keep the order in which they were written, so
// that stored settings and sent bodies read as they were built.
using Json = nlohmann::ordered_json;

}  // namespace korvanta

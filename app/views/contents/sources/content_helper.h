#pragma once

#include <string>

#include "runtime/json.h"

namespace korvanta {

// Identity keys of the views of contents, sections and sources. A view keeps its state while a
// rebuild hands it the same key; a new key gives a fresh view whose state starts over.
namespace ContentHelper {

// The key of a section or source map: with an "id", a fresh random key when the id is not empty
// and "" when it is; without one, "" when the map has a "setting", else a fresh random key.
// Derived on every build, so a section or source with a non-empty id starts over each time.
std::string getValueKey(const Json& map);

// The key of a view that shows the file of `source`: its "source_id", else its "id" (both
// strings, "0" when absent), else a fresh random key.
std::string getValueKeyFile(const Json& source);

// A random whole number from 0 to 9999 in decimal.
std::string randomKey();

}  // namespace ContentHelper

}  // namespace korvanta

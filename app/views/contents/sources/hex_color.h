#pragma once

#include <QColor>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvanta {

// The ARGB value (alpha in the top byte) of a colour string of the content: "" is 0; "#" marks
// are dropped and case is ignored; six digits are opaque, more than eight are opaque black, and
// any other count is the number as written. Nothing for a string with a character that is not a
// hexadecimal digit (which includes one made only of "#").
std::optional<uint32_t> getColorFromHex(std::string_view hex);

// The colour of a colour string; transparent, with one error line, when it cannot be parsed, so
// that a bad colour never breaks the view that uses it.
QColor hexColor(const std::string& hex);

}  // namespace korvanta

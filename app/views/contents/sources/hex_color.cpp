#include "views/contents/sources/hex_color.h"

#include <charconv>

#include "runtime/event.h"

namespace korvanta {

std::optional<uint32_t> getColorFromHex(std::string_view hex) {
  if (hex.empty()) return 0;
  std::string digits;
  size_t characters = 0;  // counted as characters, not UTF-8 bytes
  for (const char c : hex) {
    if (c == '#') continue;
    digits += c;
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
  }
  if (characters == 6) digits.insert(0, "FF");
  else if (characters > 8) return 0xFF000000;
  // from_chars alone would stop at the first stranger or take a leading sign; only digits count.
  if (digits.empty() || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return std::nullopt;
  }
  uint32_t value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  return value;
}

QColor hexColor(const std::string& hex) {
  const auto value = getColorFromHex(hex);
  if (!value) {
    Event::log().error("HexColor: \"" + hex + "\" is not a hexadecimal colour; transparent instead");
    return QColor::fromRgba(0);
  }
  return QColor::fromRgba(*value);
}

}  // namespace korvanta

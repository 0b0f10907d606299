#include "utilities/helpers.h"

namespace korvanta {

std::string join(std::optional<std::string_view> part1, std::optional<std::string_view> part2,
                 std::optional<std::string_view> part3) {
  // Deliberately literal: empty parts and trailing separators are kept, so callers get exactly
  // the path they composed.
  std::string result;
  bool first = true;
  for (const auto& part : {part1, part2, part3}) {
    if (!part) continue;
    if (!first) result += kPathSeparator;
    result += *part;
    first = false;
  }
  return result;
}

std::string basename(std::string_view path) {
  const auto last = path.rfind(kPathSeparator);
  if (last == std::string_view::npos) return std::string(path);
  return std::string(path.substr(last + 1));
}

std::string logExcerpt(std::string_view text, std::size_t limit) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A character starts at every byte that does not continue a UTF-8 sequence.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (characters++ == limit) {
      return std::string(text.substr(0, i)) + "... [" + std::to_string(text.size()) + " bytes in all]";
    }
  }
  return std::string(text);
}

}  // namespace korvanta

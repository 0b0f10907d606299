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

}  // namespace korvanta

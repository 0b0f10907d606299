/*
 * Stateless text helpers that compose and split paths and make outside text fit for a log line.
 */
#include "utilities/helpers.h"

namespace korvanta {

std::string join(std::optional<std::string_view> part1, std::optional<std::string_view> part2,
                 std::optional<std::string_view> part3) {
  // Deliberately literal: empty parts and trailing separators are kept, so callers get exactly
  // the path they composed.
  std::string result;
  // An empty result cannot show whether a part came before: "" and "a" give "/a", while none and
  // "a" give "a".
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
    // Reaching one character more than the limit proves the text too long: with a limit of 3,
    // "abcd" is cut at byte 3 and "abc" returns whole.
    if (characters++ == limit) {
      return std::string(text.substr(0, i)) + "... [" + std::to_string(text.size()) + " bytes in all]";
    }
  }
  return std::string(text);
}

std::string escapeControls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Compared as unsigned, because UTF-8 bytes from 0x80 up would be negative in a signed char
    // and count as controls.
    if (byte >= 0x20 && byte != 0x7f) {
      escaped += c;
      continue;
    }
    switch (c) {
      case '\n': escaped += "\\n"; break;
      case '\r': escaped += "\\r"; break;
      case '\t': escaped += "\\t"; break;
      default:
        escaped += "\\x";
        // Two digits, high half first: byte 0x1b becomes \x1b.
        escaped += kHex[byte >> 4];
        escaped += kHex[byte & 0xf];
    }
  }
  return escaped;
}

}  // namespace korvanta

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvanta {

// The platform's path separator.
inline constexpr char kPathSeparator = '/';

// Joins the given parts with one separator; parts that are none are left out, empty parts stay.
std::string join(std::optional<std::string_view> part1, std::optional<std::string_view> part2,
                 std::optional<std::string_view> part3 = std::nullopt);
// The text after the last separator (the whole path without one, empty when it ends with one).
std::string basename(std::string_view path);

// How much of a text from outside a log line carries.
inline constexpr std::size_t kLogExcerptCharacters = 1000;
// `text` as a log line may quote it: up to its first `characters` characters (UTF-8, never cut
// inside a sequence), followed by its full length in bytes when it is longer. A megabyte-sized
// payload would otherwise be written whole into every log it reaches.
std::string logExcerpt(std::string_view text, std::size_t characters = kLogExcerptCharacters);
// `text` with its control characters written as escapes (\n, \r, \t, \xHH), so that a value
// from outside (a content id, a source name) never starts a console line of its own that reads
// as another record. Other bytes, UTF-8 sequences too, stay as they are.
std::string escapeControls(std::string_view text);

}  // namespace korvanta

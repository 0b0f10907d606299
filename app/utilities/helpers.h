#pragma once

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

}  // namespace korvanta

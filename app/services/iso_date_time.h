#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvanta {

// An instant in microseconds since 1970 in 64 bits: that spans every date-time of years 1 to
// 9999 with room to spare, where the system clock's nanoseconds end in 2262 and begin in 1677.
using TimePoint = std::chrono::sys_time<std::chrono::microseconds>;

// ISO 8601 date or date-time in the extended ("2024-05-01T10:30:00.250+02:00") or basic
// ("20240501T103000,25+0200") form: a date alone (midnight), or a date and a time of day
// separated by "T" or a space. The time is hh, hh:mm or hh:mm:ss (basic: hh, hhmm, hhmmss),
// seconds optionally with a fraction after "." or "," (digits below a microsecond are
// dropped); "24:00:00" is the end of the day. The zone is "Z", ±hh, ±hh:mm or ±hhmm; without
// one the text is local time of the device. Date and time may each use either form, but one
// form throughout each. Nothing else is accepted (no surrounding spaces, no out-of-range
// fields such as February 30).
std::optional<TimePoint> parseIsoDateTime(std::string_view text);

// Diagnostic: how many times parseIsoDateTime has run on the calling thread, successful or not.
// Lets benchmarks and tests see whether a path re-parses texts it could have kept parsed.
uint64_t isoDateTimeParseCount();

}  // namespace korvanta

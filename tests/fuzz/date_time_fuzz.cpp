// Arbitrary text as a date-time: the parser must either refuse it or give an instant that a
// four-digit date with a zone offset or "24:00" can reach, and the same one every time.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "services/iso_date_time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace std::chrono;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = korvanta::parseIsoDateTime(text);
  if (!parsed) return 0;
  // 0000-01-01 less a day of offset to 9999-12-31 plus "24:00" and a day of offset.
  static const korvanta::TimePoint earliest{sys_days(year(0) / 1 / 1) - days(1)};
  static const korvanta::TimePoint latest{sys_days(year(10000) / 1 / 1) + days(2)};
  if (*parsed < earliest || *parsed > latest) std::abort();
  if (korvanta::parseIsoDateTime(text) != parsed) std::abort();
  return 0;
}

/*
 * Runs parseIsoDateTime over tables of texts, each with the instant it must give, and over a list
 * of texts that must give no value. The expected instants are built from calendar fields without
 * any time zone, so a mistake in the parser's zone handling cannot hide in both sides. Texts
 * without a zone depend on the device's, which is why a LocalZone is set up before they are
 * parsed.
 */
#include "services/iso_date_time.h"

#include <gtest/gtest.h>

#include "support/local_zone.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace korvanta {
namespace {

using namespace std::chrono;

using testing::LocalZone;

// Adds the time of day as durations to midnight UTC of the date, so the device's zone plays no
// part. The date must be a real one, because sys_days does not check it.
TimePoint utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, microseconds fraction = {}) {
  return TimePoint(sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s)) + fraction;
}

struct Accepted {
  const char* text;
  TimePoint expected;
};

TEST(IsoDateTime, AcceptsExtendedBasicZonedAndLocalForms) {
  // POSIX zone strings count westward, so "-3" means three hours ahead of UTC: 13:30 local is
  // 10:30 UTC.
  LocalZone zone("KVT-3");  // local time is UTC+3 all year
  const TimePoint at1030 = utc(2024, 5, 1, 10, 30);
  // An offset is subtracted from the written time: 05:00 at -05:30 is 10:30 UTC. Digits beyond
  // microseconds are cut, not rounded, so .1234567899 gives 123456. Hour 24 is midnight of the
  // next day, and a date alone is local midnight, here 21:00 UTC the day before.
  const Accepted cases[] = {
      {"2024-05-01T10:30:00Z", at1030},
      {"20240501T103000Z", at1030},
      {"2024-05-01 10:30:00Z", at1030},
      {"2024-05-01T10:30:00z", at1030},
      {"2024-05-01T10:30Z", at1030},
      {"20240501T1030Z", at1030},
      {"2024-05-01T10Z", utc(2024, 5, 1, 10)},
      {"2024-05-01T103000Z", at1030},  // date and time may differ in form
      {"2024-05-01T10:30:00.250Z", at1030 + milliseconds(250)},
      {"2024-05-01T10:30:00,25Z", at1030 + milliseconds(250)},
      {"20240501T103000.000001Z", at1030 + microseconds(1)},
      {"2024-05-01T10:30:00.1234567899Z", at1030 + microseconds(123456)},
      {"2024-05-01T12:30:00+02:00", at1030},
      {"2024-05-01T12:30:00+0200", at1030},
      {"2024-05-01T12:30:00+02", at1030},
      {"2024-05-01T05:00:00-05:30", at1030},
      {"2024-05-01T00:30:00-10:00", at1030},
      {"2024-05-01T24:00:00Z", utc(2024, 5, 2)},
      {"2024-02-29T00:00:00Z", utc(2024, 2, 29)},
      // Without a zone: local time, UTC+3 here.
      {"2024-05-01T13:30:00", at1030},
      {"2024-05-01 13:30:00.5", at1030 + milliseconds(500)},
      {"20240501T133000", at1030},
      {"2024-05-01", utc(2024, 4, 30, 21)},
      {"20240501", utc(2024, 4, 30, 21)},
      {"2024-05-01T24:00", utc(2024, 5, 1, 21)},
  };
  for (const auto& c : cases) {
    const auto parsed = parseIsoDateTime(c.text);
    // ASSERT rather than EXPECT, because the next line dereferences the optional.
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

// Beyond 1677 and 2262, where a 64-bit count of nanoseconds ends, to both ends of four-digit years.
TEST(IsoDateTime, CoversYearsOneTo9999) {
  LocalZone zone("KVT-3");
  // The limit applies to the year as written, not to the result: 9999-12-31T23:59:59-01:00 lands
  // in the year 10000, and 0001-01-01 in local time falls in year 0.
  const Accepted cases[] = {
      {"0001-01-01T00:00:00Z", utc(1, 1, 1)},
      {"00010101T000000Z", utc(1, 1, 1)},
      {"0001-01-01T00:00:00+01:00", utc(0, 12, 31, 23)},
      {"0001-01-01T03:00:00", utc(1, 1, 1)},  // local, UTC+3
      {"0001-01-01", utc(0, 12, 31, 21)},
      {"1600-02-29T12:00:00Z", utc(1600, 2, 29, 12)},
      {"1677-09-21T00:12:43Z", utc(1677, 9, 21, 0, 12, 43)},
      {"2262-04-11T23:47:17Z", utc(2262, 4, 11, 23, 47, 17)},
      {"9999-12-31T23:59:59Z", utc(9999, 12, 31, 23, 59, 59)},
      {"9999-12-31T23:59:59.999999Z", utc(9999, 12, 31, 23, 59, 59, microseconds(999999))},
      {"9999-12-31T23:59:59-01:00", utc(10000, 1, 1, 0, 59, 59)},
      {"9999-12-31T23:59:59", utc(9999, 12, 31, 20, 59, 59)},  // local, UTC+3
      {"9999-12-31T24:00:00Z", utc(10000, 1, 1)},
  };
  for (const auto& c : cases) {
    const auto parsed = parseIsoDateTime(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
  // Instants keep their order across the whole range.
  EXPECT_LT(parseIsoDateTime("0001-01-01T00:00:00Z"), parseIsoDateTime("1600-01-01T00:00:00Z"));
  EXPECT_LT(parseIsoDateTime("2024-05-01T00:00:00Z"), parseIsoDateTime("9999-12-31T23:59:59Z"));
}

TEST(IsoDateTime, LocalTimeFollowsTheZonesDaylightSavingRules) {
  // Summer time runs from the last Sunday of March to the last Sunday of October. Noon is
  // therefore 11:00 UTC in January and 10:00 UTC in July.
  LocalZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(parseIsoDateTime("2024-01-15T12:00:00"), utc(2024, 1, 15, 11));
  EXPECT_EQ(parseIsoDateTime("2024-07-15T12:00:00"), utc(2024, 7, 15, 10));
  // An explicit zone ignores the device's.
  EXPECT_EQ(parseIsoDateTime("2024-07-15T12:00:00Z"), utc(2024, 7, 15, 12));
}

TEST(IsoDateTime, RejectsWhatIsNotADateTime) {
  // Separators may not be mixed within the date or within the time, so "2024-0501" and "10:3000"
  // fail. Hour 24 is allowed only with zero minutes and seconds, second 60 is refused, and nothing
  // may stand before the date or after the zone.
  const char* rejected[] = {
      "",
      "not a date",
      "2024",
      "2024-05",
      "2024-5-1",
      "2024-0501",
      "202405-01",
      "2024-05-01T",
      "2024-05-01T1",
      "2024-05-01X10:30",
      "2024-13-01",
      "2024-00-10",
      "2024-02-30",
      "2023-02-29",
      "2024-05-00",
      "2024-05-01T25:00:00",
      "2024-05-01T24:00:01",
      "2024-05-01T24:30",
      "2024-05-01T10:60",
      "2024-05-01T10:30:60",
      "2024-05-01T10:3000",
      "2024-05-01T1030:00",
      "2024-05-01T10:30:00.",
      "2024-05-01T10:30:00.Z",
      "2024-05-01T10:30:00+25:00",
      "2024-05-01T10:30:00+02:60",
      "2024-05-01T10:30:00+2",
      "2024-05-01T10:30:00 Z",
      "2024-05-01T10:30:00Zjunk",
      " 2024-05-01",
      "2024-05-01 ",
      "2024-05-01T10:30:00+02:00:00",
  };
  for (const char* text : rejected) EXPECT_FALSE(parseIsoDateTime(text).has_value()) << '"' << text << '"';
}

}  // namespace
}  // namespace korvanta

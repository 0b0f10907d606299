/*
 * Parses ISO 8601 text into a UTC instant in one pass from left to right. A Reader walks over the
 * text while readDate, readTime and readZone store the numbers they take from it in a shared
 * Fields record; parseIsoDateTime then applies either the given offset or the device's zone rules.
 * The steps must run in text order, since each starts where the last one left the reader. A step
 * that returns false ends the parse, so half-filled fields are not used.
 */
#include "services/iso_date_time.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <cstdint>

namespace korvanta {

namespace {

thread_local uint64_t tParseCount = 0;

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool atEnd() const { return pos_ == text_.size(); }
  char peek() const { return atEnd() ? '\0' : text_[pos_]; }
  bool accept(char c) {
    if (peek() != c || atEnd()) return false;
    ++pos_;
    return true;
  }
  bool peekDigit() const { return !atEnd() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
  // Exactly `count` digits.
  std::optional<int> digits(int count) {
    // The width is checked first and pos_ moves only after the last digit, so a failed read
    // consumes nothing: digits(2) on "5" or "5x" gives no value.
    if (pos_ + static_cast<std::size_t>(count) > text_.size()) return std::nullopt;
    int value = 0;
    for (int i = 0; i < count; ++i) {
      const char c = text_[pos_ + static_cast<std::size_t>(i)];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    pos_ += static_cast<std::size_t>(count);
    return value;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

struct Fields {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  int64_t micros = 0;
  std::optional<int> offsetMinutes;  // none: local time
};

bool readDate(Reader& in, Fields& f) {
  const auto year = in.digits(4);
  if (!year) return false;
  // The first hyphen fixes the form: 2024-0501 fails for lack of the second one, 202405-01 because
  // its day would start with a hyphen.
  const bool extended = in.accept('-');
  const auto month = in.digits(2);
  if (!month || (extended && !in.accept('-'))) return false;
  const auto day = in.digits(2);
  if (!day) return false;
  f.year = *year;
  f.month = *month;
  f.day = *day;
  // ok() knows month lengths and leap years: 2023-02-29 fails, 2024-02-29 passes. The conversion
  // to sys_days in parseIsoDateTime relies on this.
  return std::chrono::year_month_day(std::chrono::year(f.year), std::chrono::month(static_cast<unsigned>(f.month)),
                                     std::chrono::day(static_cast<unsigned>(f.day)))
      .ok();
}

bool readTime(Reader& in, Fields& f) {
  const auto hour = in.digits(2);
  if (!hour) return false;
  f.hour = *hour;
  // The separator after the hour decides the form of the rest of the time.
  const bool extended = in.peek() == ':';
  // Gives true for a value read, false for a component that is absent, which ends the time without
  // an error, and nullopt for a broken one. So "10" passes with minute 0, while "10:" and "10:3"
  // fail.
  auto component = [&](int& out) -> std::optional<bool> {
    if (extended ? !in.accept(':') : !in.peekDigit()) return false;  // not present
    const auto value = in.digits(2);
    if (!value) return std::nullopt;  // malformed
    out = *value;
    return true;
  };
  const auto minute = component(f.minute);
  if (!minute) return false;
  if (*minute) {
    const auto second = component(f.second);
    if (!second) return false;
    if (*second && (in.peek() == '.' || in.peek() == ',')) {
      in.accept(in.peek());
      if (!in.peekDigit()) return false;
      // Each digit counts a tenth of the one before: ".25" gives 2 * 100000 + 5 * 10000 = 250000.
      // From the seventh digit on the scale is 0, so a long fraction cannot overflow.
      int64_t scale = 100'000;
      while (in.peekDigit()) {
        const int digit = *in.digits(1);
        // Digits below a microsecond are dropped.
        f.micros += digit * scale;
        scale /= 10;
      }
    }
  }
  // Hour 24 passes only as the exact end of the day: 24:00:00.5 fails. A leap second such as
  // 23:59:60 fails below.
  if (f.hour == 24) return f.minute == 0 && f.second == 0 && f.micros == 0;
  return f.hour < 24 && f.minute < 60 && f.second < 60;
}

bool readZone(Reader& in, Fields& f) {
  if (in.accept('Z') || in.accept('z')) {
    f.offsetMinutes = 0;
    return true;
  }
  int sign = 0;
  if (in.accept('+')) sign = 1;
  else if (in.accept('-')) sign = -1;
  else return false;
  const auto hours = in.digits(2);
  if (!hours) return false;
  int minutes = 0;
  if (in.accept(':')) {
    const auto value = in.digits(2);
    if (!value) return false;
    minutes = *value;
  } else if (in.peekDigit()) {
    const auto value = in.digits(2);
    if (!value) return false;
    minutes = *value;
  }
  if (*hours > 23 || minutes > 59) return false;
  // The sign covers the minutes too: -03:30 gives -(3 * 60 + 30) = -210.
  f.offsetMinutes = sign * (*hours * 60 + minutes);
  return true;
}

}  // namespace

uint64_t isoDateTimeParseCount() { return tParseCount; }

std::optional<TimePoint> parseIsoDateTime(std::string_view text) {
  using namespace std::chrono;
  ++tParseCount;
  Reader in(text);
  Fields f;
  if (!readDate(in, f)) return std::nullopt;
  if (!in.atEnd()) {
    if (!in.accept('T') && !in.accept(' ')) return std::nullopt;
    if (!readTime(in, f)) return std::nullopt;
    if (!in.atEnd() && !readZone(in, f)) return std::nullopt;
    if (!in.atEnd()) return std::nullopt;
  }

  const sys_days date{year_month_day(year(f.year), month(static_cast<unsigned>(f.month)),
                                     day(static_cast<unsigned>(f.day)))};
  const auto timeOfDay = hours(f.hour) + minutes(f.minute) + seconds(f.second);
  const microseconds fraction(f.micros);
  if (f.offsetMinutes) {
    // The offset is how far the text is ahead of UTC, so it is subtracted: 10:30+02:00 becomes
    // 08:30 UTC. Hour 24 needs no special case here, because adding 24 hours gives the next UTC
    // midnight.
    return TimePoint(date + timeOfDay - minutes(*f.offsetMinutes)) + fraction;
  }

  // Local time: the zone rules of the device (daylight saving included) decide the instant.
  // "24:00" is midnight of the next day, which is not always 24 hours after this one.
  const year_month_day civil = f.hour == 24 ? year_month_day(date + days(1)) : year_month_day(date);
  const QDate qdate(static_cast<int>(civil.year()), static_cast<int>(static_cast<unsigned>(civil.month())),
                    static_cast<int>(static_cast<unsigned>(civil.day())));
  const QTime qtime(f.hour == 24 ? 0 : f.hour, f.minute, f.second);
  const QDateTime local(qdate, qtime, Qt::LocalTime);
  if (!local.isValid()) return std::nullopt;
  // QTime was built without the fraction and the epoch value is in whole seconds, so the
  // microseconds are added here.
  return TimePoint(seconds(local.toSecsSinceEpoch())) + fraction;
}

}  // namespace korvanta

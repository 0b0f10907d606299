#pragma once

#include <chrono>

#include "services/event.h"
#include "services/iso_date_time.h"

namespace korvanta::bench {

// The generated local times assume this zone (UTC+3 all year, no zone database needed); the
// benchmark sets it before it parses anything.
inline constexpr const char* kLocalZone = "KVT-3";
inline constexpr std::chrono::minutes kLocalOffset{180};

// The two instants the scheduler is evaluated at, 30 minutes apart. Only the "window"
// schedules change state between them: inactive at `before`, active at `after`.
struct EvaluationInstants {
  TimePoint before;
  TimePoint after;
};
EvaluationInstants evaluationInstants();

// Content data as a server sends it, the same for the same count: `scheduleCount` schedules
// over about a quarter as many contents with sections and sources. Per hundred schedules:
// 35 running, 25 ended, 20 not yet started, 13 with an open bound, 2 with a bound that is not
// a date-time, and 5 window schedules that show their own overlay contents (layer mode 3).
// Bounds come in the forms servers use: UTC, offsets, local, fractions, basic form, date only
// (a date alone is local midnight, which can make a schedule that starts later today active).
Json makeContentData(int scheduleCount);

}  // namespace korvanta::bench

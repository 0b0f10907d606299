#pragma once

#include <chrono>

#include "runtime/event.h"
#include "services/iso_date_time.h"

namespace korvanta::bench {

// The generated local times assume this zone (UTC+3 all year, no zone database needed); the
// benchmark sets it before it parses anything.
inline constexpr const char* kLocalZone = "KVT-3";
inline constexpr std::chrono::minutes kLocalOffset{180};

// The two instants the scheduler is evaluated at, 30 minutes apart. Only the window schedules
// (below) change state between them: inactive at `before`, active at `after`.
struct EvaluationInstants {
  TimePoint before;
  TimePoint after;
};
EvaluationInstants evaluationInstants();

// How many schedules start between the two instants, at every size: a tick that crosses a
// bound changes a few schedules, however many there are.
inline constexpr int kWindowSchedules = 5;

// Content data as a server sends it, the same for the same count (a multiple of 100):
// `scheduleCount` schedules over about a quarter as many contents with sections and sources.
// Per hundred schedules: 40 running, 25 ended, 20 not yet started, 13 with an open bound and 2
// with a bound that is not a date-time; kWindowSchedules of them, spread over the list, are
// instead window schedules, each showing an overlay content of its own (layer mode 3). Other
// overlays (layer 10000 and above) also use mode 3 and mode 1 occurs only below layer 10, so
// the mode is fixed by a group of mode 2 at every size and a like share of the active
// contents is kept.
// Bounds come in the forms servers use: UTC, offsets, local, fractions, basic form, date only
// (a date alone is local midnight, which can make a schedule that starts later today active).
Json makeContentData(int scheduleCount);

}  // namespace korvanta::bench

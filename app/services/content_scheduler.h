#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "runtime/event.h"
#include "services/iso_date_time.h"

namespace korvanta {

// Decides which contents are shown now. Given the content data, it evaluates the schedules at
// once and then once a second on the side's clock and hands the active contents and the full content list to
// its callback whenever the active set changes.
//
// All operations are static. The state (the lists, the timer, the clock offset and provider)
// belongs to the calling side: it lives in an object registered in that side's locator on first
// use, so the service worker and the UI side never share it. The UI side uses only sortOrder.
class ContentScheduler {
 public:
  using OnChange = std::function<void(const Json& activeContents, const Json& contents)>;
  using TimeProvider = std::function<TimePoint()>;

  // (Re)starts the evaluation with `data` ({"contents": [...], "schedules": [...]}); the first
  // evaluation runs at once on the side's loop (after the call returns), then every second.
  static void checkSchedules(const Json& data, OnChange onChange);
  static void stopTimer();
  static bool isRunning();

  // The schedules active at currentTime() (start <= now < end; an empty bound is open, an
  // unparseable one makes the schedule inactive), in their given order.
  static Json getActiveSchedules(const Json& schedules);
  // filterOverlaps(sortOrder(combineActiveContents(contents, activeSchedules))).
  static Json filterActiveContents(const Json& contents, const Json& activeSchedules);
  // One copy of the matching content per schedule, carrying "schedule_id", "layer" and
  // "layer_mode" as text and the schedule's "content_extras" merged into its "setting".
  static Json combineActiveContents(const Json& contents, const Json& activeSchedules);
  // Sorts in place by "layer" (integer, text converted), highest first, stable.
  static Json& sortOrder(Json& list);
  // The copies of a sorted list that may be shown together, by their "layer_mode".
  static Json filterOverlaps(const Json& list);

  // The installed provider's time, else the side's wall clock.
  static TimePoint currentTime();
  static void setCurrentTimeProvider(TimeProvider provider);
  // Installs the provider the service worker uses: the side's wall clock plus diffFromCurrent.
  static void installDeviceClockProvider();

  // Sets diffFromCurrent to the seconds from `deviceCurrent` (or the side's wall clock when it
  // is empty) to `deviceTime`, or to 0 when `deviceTime` is empty. Fails with
  // std::invalid_argument, leaving the offset as it was, when a text is not a date-time.
  static void updateDiffFromCurrent(const std::string& deviceTime, const std::string& deviceCurrent = "");
  // Whole seconds from `time` to the parsed `text`, truncated toward zero. Fails with
  // std::invalid_argument when `text` is not a date-time.
  static int64_t differenceInSeconds(const std::string& text, TimePoint time);
  static int64_t diffFromCurrent();

  // The side's scheduler lists (copies): the last data's schedules, the schedules of the last
  // re-selection, the last announced active contents and content list. Elements of the data
  // that are not objects are left out of all of them.
  static Json schedules();
  static Json activeSchedules();
  static Json activeContents();
  static Json contentList();

 private:
  struct State;
  struct Run;
  static State& state();
  static void arm(State& state, int64_t dueMs);
  static void evaluate(State& state, const Run& run);
};

}  // namespace korvanta

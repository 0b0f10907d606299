/*
 * Drives SteppedValue on virtual time and checks the value, the running state and the signals it
 * gives. Each test creates its VirtualSide first, configures a value, starts it and then advances
 * the clock, so results depend on no real waiting. Together they cover stepping, loops,
 * restarting, stopping, completing early and the default step rate.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/virtual_side.h"
#include "views/contents/stepped_value.h"

namespace korvanta::testing {
namespace {

// The defaults climb from 0 to 1 in one second, a step of 0.1 every 100 ms, so a case names only
// what differs. A loops of -1 runs without end.
struct Setting {
  double from = 0;
  double to = 1;
  int duration = 1000;
  int steps = 10;
  int loops = 1;
  bool alternate = false;
};

void configure(SteppedValue& value, const Setting& run) {
  value.setFrom(run.from);
  value.setTo(run.to);
  value.setDuration(run.duration);
  value.setStepsPerSecond(run.steps);
  value.setLoops(run.loops);
  value.setAlternate(run.alternate);
}

// The value at points of virtual time: set by the time elapsed at each step, and held between
// steps.
TEST(SteppedValue, FollowsTheClockInSteps) {
  struct Case {
    std::string name;
    Setting run;
    int64_t atMs;
    double expected;
    bool running;
  };
  // Expected values follow from the last step taken. Alternating at 1300 ms is 300 ms into the
  // backward run: 1 - 0.3 = 0.7. Eight steps a second fall every 125 ms, so at 374 ms the step at
  // 250 ms still holds: 360 * 0.25 = 90.
  const std::vector<Case> cases = {
      {"at the start", {}, 0, 0.0, true},
      {"held until the first step", {}, 99, 0.0, true},
      {"first step", {}, 100, 0.1, true},
      {"middle", {}, 500, 0.5, true},
      {"held between steps", {}, 590, 0.5, true},
      {"ends on its end value", {}, 1000, 1.0, false},
      {"stays at its end", {}, 5000, 1.0, false},
      {"downwards", {.from = 0.7, .to = 0.3}, 500, 0.5, true},
      {"alternating: back in the second run", {.loops = -1, .alternate = true}, 1300, 0.7, true},
      {"alternating: forth in the third run", {.loops = -1, .alternate = true}, 2200, 0.2, true},
      {"for ever: starts each run again", {.to = 360, .loops = -1}, 3500, 180.0, true},
      {"two alternating runs end where they began", {.loops = 2, .alternate = true}, 2500, 0.0, false},
      {"eight steps a second", {.to = 360, .steps = 8, .loops = -1}, 374, 90.0, true},
  };
  for (const auto& test : cases) {
    // A new clock for each case, declared before the value so that it outlives it.
    VirtualSide side;
    SteppedValue value;
    configure(value, test.run);
    value.start();
    side.advance(test.atMs);
    EXPECT_NEAR(value.value(), test.expected, 1e-9) << test.name;
    EXPECT_EQ(value.running(), test.running) << test.name;
  }
}

// One `finished` at the end of the last run; start() in the middle begins again from `from`.
TEST(SteppedValue, FinishesOnceAndStartsAfresh) {
  VirtualSide side;
  SteppedValue value;
  configure(value, {.loops = 2});
  int finished = 0;
  QObject::connect(&value, &SteppedValue::finished, [&] { ++finished; });
  value.start();
  side.advance(1500);
  EXPECT_EQ(finished, 0);
  value.start();
  EXPECT_DOUBLE_EQ(value.value(), 0.0);
  // Two runs last 2000 ms from the second start(). Had the first start's 1500 ms still counted,
  // `finished` would have come 500 ms into this advance.
  side.advance(1900);
  EXPECT_EQ(finished, 0);
  EXPECT_NEAR(value.value(), 0.9, 1e-9);
  side.advance(100);
  EXPECT_EQ(finished, 1);
  side.advance(3000);
  EXPECT_EQ(finished, 1);
}

TEST(SteppedValue, ZeroDurationCompletesAtOnceAndStopHoldsTheValue) {
  VirtualSide side;
  SteppedValue cut;
  configure(cut, {.duration = 0});
  int finished = 0;
  QObject::connect(&cut, &SteppedValue::finished, [&] { ++finished; });
  // The signal is connected beforehand because `finished` comes within start() itself, with no
  // time advanced.
  cut.start();
  EXPECT_EQ(finished, 1);
  EXPECT_DOUBLE_EQ(cut.value(), 1.0);
  EXPECT_FALSE(cut.running());

  SteppedValue held;
  configure(held, {.loops = -1});
  held.setRunning(true);
  side.advance(300);
  held.setRunning(false);
  // Longer than two whole runs, so a value that was still stepping would not be expected to rest
  // at 0.3.
  side.advance(2000);
  EXPECT_NEAR(held.value(), 0.3, 1e-9);
  EXPECT_EQ(side.clock().activeTimers(), 0u) << "a stopped value keeps no timer";
  // Completed while running: its end value and `finished`; a stopped one is left alone.
  held.start();
  side.advance(200);
  // At 200 ms the value is 0.2 and its loops never end, so reaching 1.0 here is the work of
  // complete().
  held.complete();
  EXPECT_DOUBLE_EQ(held.value(), 1.0);
}

TEST(SteppedValue, StepsAtTheDisplayRateUnlessToldOtherwise) {
  VirtualSide side;
  SteppedValue value;
  // Zero steps per second selects displayRate().
  configure(value, {.steps = 0});
  int changes = 0;
  QObject::connect(&value, &SteppedValue::valueChanged, [&] { ++changes; });
  value.start();
  side.advance(1000);
  const int rate = SteppedValue::displayRate();
  EXPECT_GE(rate, 10);
  // One change at the start, then one a step (the last is the end value).
  EXPECT_NEAR(changes, rate, 2);
}

}  // namespace
}  // namespace korvanta::testing

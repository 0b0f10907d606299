/*
 * Drives a value by elapsed clock time through a chain of one-shot timers. start notes the start
 * time and arms the first step; each step computes the value afresh from the time since then and
 * arms the next, until the last run is over and complete sets the end value. One timer at most is
 * kept in timer_, and start, stop and the destructor cancel it because its callback holds a bare
 * pointer to this object.
 */
#include "views/contents/stepped_value.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "runtime/clock.h"
#include "runtime/side.h"

namespace korvanta {

SteppedValue::SteppedValue(QObject* parent) : QObject(parent) {}

SteppedValue::~SteppedValue() {
  if (timer_) timer_->cancel();
}

int SteppedValue::displayRate() {
  // Without a GUI application there is no screen to ask, so the rate stays 0 and falls to the
  // default.
  const QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::primaryScreen() : nullptr;
  const double rate = screen ? screen->refreshRate() : 0;
  // A screen that reports nothing, or a figure no display has, gets the common 60 Hz.
  if (!(rate >= 10 && rate <= 500)) return 60;
  // Rounded to whole frames: 59.94 gives 60.
  return static_cast<int>(std::lround(rate));
}

void SteppedValue::setFrom(double from) {
  if (from == from_) return;
  from_ = from;
  emit fromChanged();
}

void SteppedValue::setTo(double to) {
  if (to == to_) return;
  to_ = to;
  emit toChanged();
}

void SteppedValue::setDuration(int duration) {
  duration = std::max(0, duration);
  if (duration == duration_) return;
  duration_ = duration;
  emit durationChanged();
}

void SteppedValue::setStepsPerSecond(int steps) {
  steps = std::max(0, steps);
  if (steps == stepsPerSecond_) return;
  stepsPerSecond_ = steps;
  emit stepsPerSecondChanged();
}

void SteppedValue::setLoops(int loops) {
  if (loops == loops_) return;
  loops_ = loops;
  emit loopsChanged();
}

void SteppedValue::setAlternate(bool alternate) {
  if (alternate == alternate_) return;
  alternate_ = alternate;
  emit alternateChanged();
}

void SteppedValue::setRunning(bool running) {
  if (running == running_) return;
  // Setting the property to true during a run changes nothing, whereas calling start directly
  // begins the run anew.
  running ? start() : stop();
}

void SteppedValue::setValue(double value) {
  if (value == value_) return;
  value_ = value;
  emit valueChanged();
}

void SteppedValue::setRunningState(bool running) {
  if (running == running_) return;
  running_ = running;
  emit runningChanged();
}

int64_t SteppedValue::intervalMs() const {
  const int steps = stepsPerSecond_ > 0 ? stepsPerSecond_ : displayRate();
  // 60 steps give 16.67 ms, rounded to 17. Above 2000 steps the rounding would reach 0, and
  // scheduleStep divides by this, hence the floor of 1.
  return std::max<int64_t>(1, std::lround(1000.0 / steps));
}

// An alternating value is back at from_ after an even number of runs; in the other cases, endless
// runs included, it ends on to_.
double SteppedValue::endValue() const { return alternate_ && loops_ > 0 && loops_ % 2 == 0 ? from_ : to_; }

double SteppedValue::at(int64_t elapsedMs) const {
  // With a duration of 200, 300 ms fall in run 1 at phase 0.5. Runs count from 0, so the odd ones
  // go back when alternating.
  const int64_t run = elapsedMs / duration_;
  const double phase = static_cast<double>(elapsedMs % duration_) / duration_;
  const bool back = alternate_ && run % 2 == 1;
  return back ? to_ + (from_ - to_) * phase : from_ + (to_ - from_) * phase;
}

void SteppedValue::start() {
  if (timer_) timer_->cancel();
  timer_.reset();
  startedMs_ = Side::current().clock().elapsedMs();
  if (duration_ <= 0 || loops_ == 0) {
    // complete does nothing unless running, so the state is raised first even for a run without
    // length; listeners still see it start and finish.
    setRunningState(true);
    complete();
    return;
  }
  setValue(from_);
  setRunningState(true);
  scheduleStep();
}

void SteppedValue::stop() {
  if (timer_) timer_->cancel();
  timer_.reset();
  setRunningState(false);
}

void SteppedValue::complete() {
  if (!running_) return;
  // Stopped before the signals below, so that a handler of finished may start the next run without
  // it being cancelled here.
  stop();
  setValue(endValue());
  emit finished();
}

void SteppedValue::scheduleStep() {
  // Steps fall on whole intervals from the start, whenever the previous one ran.
  const int64_t interval = intervalMs();
  const int64_t elapsed = Side::current().clock().elapsedMs() - startedMs_;
  // With an interval of 17 and 40 ms elapsed, the next step is due at 51, so the timer waits 11
  // ms. For a single run of 250 ms, at 240 the next multiple is 255 and is cut to 250.
  int64_t next = (elapsed / interval + 1) * interval;
  // The last step falls on the end itself, never an interval after it.
  if (loops_ > 0) next = std::min(next, static_cast<int64_t>(duration_) * loops_);
  timer_ = Side::current().clock().singleShot(next - elapsed, [this] { step(); });
}

void SteppedValue::step() {
  const int64_t elapsed = Side::current().clock().elapsedMs() - startedMs_;
  // Tested before at, which would otherwise take a late last step for the beginning of another
  // run.
  if (loops_ > 0 && elapsed >= static_cast<int64_t>(duration_) * loops_) {
    complete();
    return;
  }
  setValue(at(elapsed));
  scheduleStep();
}

}  // namespace korvanta

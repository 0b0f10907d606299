// Cost of one evaluation of the content scheduler, the work it repeats every second, at 100,
// 1,000 and 10,000 schedules, in its two kinds:
//  - steady: the active schedules are those of the last evaluation (nearly every second), and
//  - re-selecting: the active set changed, so the active contents are selected and announced.
// Evaluations run as the player runs them: the side's clock moves one second and the
// scheduler's timer fires; the figure is that whole tick. Then two goals are checked:
//  (1) 10,000 schedules cost at most 12x 1,000, for either kind, and
//  (2) a steady evaluation parses no date-time text.
//
//   scheduler_bench [--benchmark_* options of Google Benchmark]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "schedule_data.h"
#include "runtime/clock.h"
#include "services/content_scheduler.h"
#include "services/iso_date_time.h"
#include "runtime/side.h"

using namespace korvanta;

namespace {

constexpr int kSizes[] = {100, 1000, 10000};
constexpr double kRatioGoal = 12.0;
constexpr int kSteadyChecks = 1000;

Config quietConfig() {
  Config config;
  config.consoleLogLevel.reset();
  return config;
}

// A side of its own with a virtual clock and the scheduler running on generated content data.
// The scheduler's time is whatever instant the caller names, so a tick either keeps the active
// set or changes it on purpose.
class SchedulerRig {
 public:
  explicit SchedulerRig(int scheduleCount)
      : instant_(bench::evaluationInstants().before),
        clock_(std::make_shared<VirtualClock>(instant_)),
        scope_(clock_, quietConfig()) {
    Event::logListen([this](const LogRecord& record) {
      // Both outcomes of a re-selection are logged with this opening.
      if (record.message.rfind("schedule and content", 0) == 0) ++reselections_;
    });
    ContentScheduler::setCurrentTimeProvider([this] { return instant_; });
    const Json data = bench::makeContentData(scheduleCount);
    contentCount_ = data["contents"].size();
    dataBytes_ = data.dump().size();
    const uint64_t parsesBefore = isoDateTimeParseCount();
    ContentScheduler::checkSchedules(data, [this](const Json&, const Json&) { ++announcements_; });
    startParses_ = isoDateTimeParseCount() - parsesBefore;
    evaluateAt(instant_);  // the first selection
    activeBefore_ = {ContentScheduler::activeSchedules().size(), ContentScheduler::activeContents().size()};
  }
  ~SchedulerRig() { ContentScheduler::stopTimer(); }
  SchedulerRig(const SchedulerRig&) = delete;
  SchedulerRig& operator=(const SchedulerRig&) = delete;

  // One tick of the scheduler's timer, evaluating at `instant`.
  void evaluateAt(TimePoint instant) {
    instant_ = instant;
    clock_->advance(1000);
  }

  int64_t reselections() const { return reselections_; }
  int64_t announcements() const { return announcements_; }
  uint64_t startParses() const { return startParses_; }
  size_t contentCount() const { return contentCount_; }
  size_t dataBytes() const { return dataBytes_; }
  // Active schedules and contents after the first selection.
  std::pair<size_t, size_t> activeBefore() const { return activeBefore_; }

 private:
  TimePoint instant_;
  std::shared_ptr<VirtualClock> clock_;
  SideScope scope_;
  int64_t reselections_ = 0;
  int64_t announcements_ = 0;
  uint64_t startParses_ = 0;
  size_t contentCount_ = 0;
  size_t dataBytes_ = 0;
  std::pair<size_t, size_t> activeBefore_;
};

struct Tally {
  int64_t reselections;
  int64_t announcements;
  uint64_t parses;
};

Tally tally(const SchedulerRig& rig) { return {rig.reselections(), rig.announcements(), isoDateTimeParseCount()}; }

void report(benchmark::State& state, const SchedulerRig& rig, const Tally& start) {
  const auto perEvaluation = [](double value) { return benchmark::Counter(value, benchmark::Counter::kAvgIterations); };
  const Tally end = tally(rig);
  state.counters["reselect"] = perEvaluation(static_cast<double>(end.reselections - start.reselections));
  state.counters["announce"] = perEvaluation(static_cast<double>(end.announcements - start.announcements));
  state.counters["parses"] = perEvaluation(static_cast<double>(end.parses - start.parses));
}

void steadyEvaluation(benchmark::State& state) {
  SchedulerRig rig(static_cast<int>(state.range(0)));
  const TimePoint instant = bench::evaluationInstants().before;
  const Tally start = tally(rig);
  for (auto _ : state) rig.evaluateAt(instant);
  report(state, rig, start);
}

// Alternates between the two instants, so every tick sees the window schedules start or stop.
void reselectingEvaluation(benchmark::State& state) {
  SchedulerRig rig(static_cast<int>(state.range(0)));
  const auto instants = bench::evaluationInstants();
  bool after = false;
  const Tally start = tally(rig);
  for (auto _ : state) {
    after = !after;
    rig.evaluateAt(after ? instants.after : instants.before);
  }
  report(state, rig, start);
  // Every tick announced, so the stored copies must equal a new selection's.
  const Json fresh = ContentScheduler::filterActiveContents(ContentScheduler::contentList(),
                                                            ContentScheduler::activeSchedules());
  if (fresh != ContentScheduler::activeContents()) state.SkipWithError("stored copies differ from a new selection");
}

// Other work on the machine only ever adds time, so the goals use the fastest repetition.
double fastest(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

void sizes(benchmark::internal::Benchmark* b) {
  for (const int size : kSizes) b->Arg(size);
  b->Unit(benchmark::kMicrosecond)->Repetitions(7)->ReportAggregatesOnly(true)->ComputeStatistics("min", fastest);
}

BENCHMARK(steadyEvaluation)->Apply(sizes);
BENCHMARK(reselectingEvaluation)->Apply(sizes);

// Shows the runs as usual and keeps each one's CPU time per evaluation: the fastest of the
// repetitions when there are several.
class KeepingReporter final : public benchmark::ConsoleReporter {
 public:
  KeepingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      const bool fastest = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
      if (run.run_type == Run::RT_Aggregate && !fastest) continue;
      auto& kept = results[{run.run_name.function_name, std::atoi(run.run_name.args.c_str())}];
      if (kept.fromFastest && !fastest) continue;
      kept = {run.GetAdjustedCPUTime(), benchmark::GetTimeUnitString(run.time_unit), fastest};
    }
  }

  struct Kept {
    double cpuTime = 0;
    const char* unit = "";
    bool fromFastest = false;
  };
  std::map<std::pair<std::string, int>, Kept> results;
};

void printRatio(const KeepingReporter& reporter, const char* function, const char* label) {
  const auto small = reporter.results.find({function, 1000});
  const auto large = reporter.results.find({function, 10000});
  if (small == reporter.results.end() || large == reporter.results.end()) {
    std::printf("  %-14s not measured in this run\n", label);
    return;
  }
  const double ratio = large->second.cpuTime / small->second.cpuTime;
  const bool met = ratio <= kRatioGoal;
  std::printf("  %-14s 1,000: %10.1f %s   10,000: %10.1f %s   ratio %6.2fx   %s\n", label, small->second.cpuTime,
              small->second.unit, large->second.cpuTime, large->second.unit, ratio, met ? "met" : "NOT MET");
}

void printSteadyParses(int scheduleCount) {
  SchedulerRig rig(scheduleCount);
  const TimePoint instant = bench::evaluationInstants().before;
  const Tally start = tally(rig);
  for (int i = 0; i < kSteadyChecks; ++i) rig.evaluateAt(instant);
  const Tally end = tally(rig);
  const uint64_t parses = end.parses - start.parses;
  const int64_t reselections = end.reselections - start.reselections;
  // A re-selection would mean the evaluations were not steady and the check proved nothing.
  const bool met = parses == 0 && reselections == 0;
  std::printf("  %6d schedules: %llu parses in %d evaluations (%lld re-selections; starting the scheduler parsed "
              "%llu)   %s\n",
              scheduleCount, static_cast<unsigned long long>(parses), kSteadyChecks,
              static_cast<long long>(reselections), static_cast<unsigned long long>(rig.startParses()),
              met ? "met" : "NOT MET");
}

void printData() {
  std::printf("Content data (local zone %s):\n", bench::kLocalZone);
  for (const int size : kSizes) {
    SchedulerRig rig(size);
    const auto instants = bench::evaluationInstants();
    rig.evaluateAt(instants.after);
    std::printf("  %6d schedules, %5zu contents, %6.0f KB JSON; active schedules/contents %zu/%zu at 13:00, "
                "%zu/%zu at 13:30\n",
                size, rig.contentCount(), static_cast<double>(rig.dataBytes()) / 1024, rig.activeBefore().first,
                rig.activeBefore().second, ContentScheduler::activeSchedules().size(),
                ContentScheduler::activeContents().size());
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  setenv("TZ", bench::kLocalZone, 1);
  tzset();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  printData();
  KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nGoal 1: 10,000 schedules cost at most %.0fx 1,000 (CPU time per evaluation, fastest repetition)\n",
              kRatioGoal);
  printRatio(reporter, "steadyEvaluation", "steady");
  printRatio(reporter, "reselectingEvaluation", "re-selecting");
  std::printf("\nGoal 2: an evaluation with nothing changed parses no date-time text\n");
  for (const int size : kSizes) printSteadyParses(size);
  return 0;
}

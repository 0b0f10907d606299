#include "services/content_scheduler.h"

#include <algorithm>
#include <memory>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/clock.h"
#include "runtime/side.h"
#include "utilities/map_json_helper.h"

namespace korvanta {

namespace {

constexpr int64_t kTickMs = 1000;

// When a schedule is active: from <= t < until, comparing instants whatever zone each text
// named. An empty bound is open; one that is not a date-time leaves no instant inside.
struct Interval {
  TimePoint from = TimePoint::min();
  TimePoint until = TimePoint::max();
  bool contains(TimePoint t) const { return from <= t && t < until; }
};

std::string textOf(const Json& record, std::string_view key) {
  return MapExtGetObject::get<std::string>(record, key, "");
}

Interval intervalOf(const Json& schedule) {
  Interval interval;
  bool valid = true;
  auto read = [&](std::string_view key, TimePoint& bound) {
    const auto text = textOf(schedule, key);
    if (text.empty()) return;
    const auto time = parseIsoDateTime(text);
    if (time) {
      bound = *time;
    } else {
      valid = false;
    }
  };
  read("start_time", interval.from);
  read("end_time", interval.until);
  if (!valid) return {TimePoint::max(), TimePoint::min()};
  return interval;
}

// Records are expected to be objects; anything else in the lists is left out.
Json objectsOf(const Json& list) {
  Json result = Json::array();
  if (!list.is_array()) return result;
  for (const auto& element : list) {
    if (element.is_object()) result.push_back(element);
  }
  return result;
}

// "modified_time" by content id.
using ContentTable = std::unordered_map<std::string, std::string>;

void addTo(ContentTable& table, const Json& content) {
  table[textOf(content, "id")] = textOf(content, "modified_time");
}

ContentTable tableOf(const Json& list) {
  ContentTable table;
  for (const auto& content : list) addTo(table, content);
  return table;
}

bool sameTables(const ContentTable& first, const ContentTable& second) {
  if (first.size() != second.size()) return false;
  for (const auto& [id, modified] : second) {
    const auto it = first.find(id);
    if ((it == first.end() ? std::string() : it->second) != modified) return false;
  }
  return true;
}

// Same contents with the same "modified_time", whatever their order (the content manager's
// change test; the scheduler only needs it here).
bool compareContents(const Json& a, const Json& b) {
  return a.size() == b.size() && sameTables(tableOf(a), tableOf(b));
}

// Whether the records at positions `a` of `first` equal, one by one, those at `b` of `second`.
bool sameRecords(const std::vector<Json>& first, const std::vector<std::size_t>& a, const std::vector<Json>& second,
                 const std::vector<std::size_t>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!jsonDeepEquals(first[a[i]], second[b[i]])) return false;
  }
  return true;
}

// The first content of each id, as a schedule's "content_id" finds it.
using ContentIndex = std::unordered_map<std::string, const Json*>;

ContentIndex indexOf(const Json& contents) {
  ContentIndex index;
  if (!contents.is_array()) return index;
  index.reserve(contents.size());
  for (const auto& content : contents) {
    if (content.is_object()) index.emplace(textOf(content, "id"), &content);
  }
  return index;
}

// What the selection reads of an active schedule: the content it shows and its layer and mode
// as sortOrder and filterOverlaps read them from its copy, which holds them as text.
struct Candidate {
  const Json* schedule;
  const Json* content;  // none: no content has the schedule's "content_id"
  int64_t layer;
  int64_t mode;
  std::string contentId;  // the content's "id" and "modified_time"
  std::string modified;
};

int64_t keyAsCopied(const Json& schedule, const char* key) {
  const Json copied = {{key, textOf(schedule, key)}};
  return MapExtGetObject::get<int64_t>(copied, key, 0);
}

Candidate candidateOf(const Json& schedule, const ContentIndex& index) {
  const auto found = index.find(textOf(schedule, "content_id"));
  if (found == index.end()) return {&schedule, nullptr, 0, 0, {}, {}};
  const Json& content = *found->second;
  return {&schedule,
          &content,
          keyAsCopied(schedule, "layer"),
          keyAsCopied(schedule, "layer_mode"),
          found->first,
          textOf(content, "modified_time")};
}

// Positions in order of their layers, highest first; equal layers keep their order.
std::vector<std::size_t> layerOrder(const std::vector<int64_t>& layers) {
  std::vector<std::size_t> order(layers.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return layers[a] > layers[b]; });
  return order;
}

// For the layer modes of contents in layer order, which are shown together: mode 3 always; the
// first other mode fixes the mode, after which only its equals are shown, and none under 1.
std::vector<bool> shownByMode(const std::vector<int64_t>& modes) {
  std::vector<bool> shown;
  shown.reserve(modes.size());
  int64_t mode = 0;
  for (const int64_t layerMode : modes) {
    if (layerMode == 3) {
      shown.push_back(true);
    } else if (mode == 0) {
      shown.push_back(true);
      mode = layerMode;
    } else {
      shown.push_back(layerMode == mode && mode != 1);
    }
  }
  return shown;
}

// The candidates whose copies filterActiveContents keeps, in its order, without copying.
std::vector<const Candidate*> shownOf(const std::vector<const Candidate*>& candidates) {
  std::vector<const Candidate*> matched;
  std::vector<int64_t> layers;
  for (const Candidate* candidate : candidates) {
    if (!candidate->content) continue;
    matched.push_back(candidate);
    layers.push_back(candidate->layer);
  }
  std::vector<const Candidate*> ordered;
  std::vector<int64_t> modes;
  for (const std::size_t i : layerOrder(layers)) {
    ordered.push_back(matched[i]);
    modes.push_back(matched[i]->mode);
  }
  const auto keep = shownByMode(modes);
  std::vector<const Candidate*> shown;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    if (keep[i]) shown.push_back(ordered[i]);
  }
  return shown;
}

std::vector<Candidate> candidatesOf(const Json& contents, const Json& activeSchedules) {
  std::vector<Candidate> candidates;
  if (!contents.is_array() || !activeSchedules.is_array() || activeSchedules.empty()) return candidates;
  const ContentIndex index = indexOf(contents);
  for (const auto& schedule : activeSchedules) {
    if (schedule.is_object()) candidates.push_back(candidateOf(schedule, index));
  }
  return candidates;
}

// The copy of the content that the schedule shows: its id, layer and mode as text, its extras
// merged into the settings.
Json showingCopy(const Candidate& candidate) {
  const Json& schedule = *candidate.schedule;
  Json copy = *candidate.content;
  copy["schedule_id"] = textOf(schedule, "id");
  copy["layer"] = textOf(schedule, "layer");
  copy["layer_mode"] = textOf(schedule, "layer_mode");
  Json setting = MapExtGetObject::getMap(copy, "setting");
  const Json extras = MapExtGetObject::getMap(schedule, "content_extras");
  for (const auto& [key, value] : extras.items()) setting[key] = value;
  copy["setting"] = std::move(setting);
  return copy;
}

// The side's wall clock in the scheduler's unit, taken over before any offset is added: the
// clock's own nanoseconds would overflow for an offset that reaches beyond 2262.
TimePoint wallNow() { return std::chrono::floor<TimePoint::duration>(Side::current().clock().wallNow()); }

TimePoint parseOrThrow(const std::string& text) {
  const auto time = parseIsoDateTime(text);
  if (!time) throw std::invalid_argument("Invalid date format: " + text);
  return *time;
}

}  // namespace

struct ContentScheduler::Run {
  uint64_t serial = 0;
  // Never changed once made, so the announced list can share it instead of copying it.
  std::shared_ptr<const Json> contents;
  // Per schedule, worked out once per content data rather than on every tick: its bounds (kept
  // apart, so that a tick reads a small array), its record and what a selection reads of it.
  std::vector<Interval> intervals;
  std::shared_ptr<const std::vector<Json>> records;
  std::vector<Candidate> candidates;
  OnChange onChange;
};

struct ContentScheduler::State {
  // The last data's schedules: the records of its run, shared rather than copied.
  std::shared_ptr<const std::vector<Json>> schedules = std::make_shared<const std::vector<Json>>();
  // The schedules of the last re-selection: positions in the records of their data, which are
  // shared, as they never change, rather than copied on every change.
  std::shared_ptr<const std::vector<Json>> activeRecords = std::make_shared<const std::vector<Json>>();
  std::vector<std::size_t> activePositions;
  std::shared_ptr<const Json> contentList = std::make_shared<const Json>(Json::array());
  Json activeContents = Json::array();
  bool contentChanged = false;
  // The span around the last scanned time that holds no bound of the running data: while the
  // time stays inside, the same positions are active and a tick has nothing to do.
  std::optional<Interval> unchangedSpan;
  ContentTable activeTable;  // of activeContents
  // For each of activeContents, the position of the schedule it was made for in the data of
  // run `copiesSerial`: a re-selection on the same data takes such copies over.
  std::vector<std::size_t> copySources;
  uint64_t copiesSerial = 0;
  uint64_t runs = 0;
  int64_t diffFromCurrent = 0;
  TimeProvider currentTimeProvider;
  std::shared_ptr<const Run> run;
  std::shared_ptr<Timer> timer;

  ~State() {
    if (timer) timer->cancel();
  }

  // The copies of `shown` (candidates of `run`), taking over those already made for the same
  // schedule of the same data rather than copying the content again.
  Json takeOrCopy(const Run& run, const std::vector<const Candidate*>& shown) {
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::vector<std::size_t> previous;  // by schedule position, the index of its copy
    if (copiesSerial == run.serial) {
      previous.assign(run.candidates.size(), none);
      for (std::size_t j = 0; j < copySources.size(); ++j) previous[copySources[j]] = j;
    }
    Json copies = Json::array();
    std::vector<std::size_t> sources;
    for (const Candidate* candidate : shown) {
      const auto position = static_cast<std::size_t>(candidate - run.candidates.data());
      const std::size_t j = previous.empty() ? none : previous[position];
      copies.push_back(j == none ? showingCopy(*candidate) : std::move(activeContents[j]));
      sources.push_back(position);
    }
    copySources = std::move(sources);
    copiesSerial = run.serial;
    return copies;
  }
};

ContentScheduler::State& ContentScheduler::state() {
  auto& locator = Side::current().locator();
  auto found = locator.find<State>();
  if (!found) {
    found = std::make_shared<State>();
    locator.registerSingleton<State>(found);
  }
  return *found;
}

void ContentScheduler::checkSchedules(const Json& data, OnChange onChange) {
  stopTimer();
  State& s = state();
  // The data is read in place; the run keeps the one copy of it that it needs.
  const Json& schedules = MapExtGetObject::listView(data, "schedules");
  Json contents = objectsOf(MapExtGetObject::listView(data, "contents"));
  if (!s.contentChanged) s.contentChanged = !compareContents(contents, *s.contentList);
  Event::log().info(std::string("content is different ") + (s.contentChanged ? "true" : "false"));

  auto run = std::make_shared<Run>();
  run->serial = ++s.runs;
  run->contents = std::make_shared<const Json>(std::move(contents));
  // Reserved: grown step by step, the lists of a large document would hold up to twice their size.
  std::vector<Json> records;
  records.reserve(schedules.size());
  run->intervals.reserve(schedules.size());
  for (const auto& schedule : schedules) {
    if (!schedule.is_object()) continue;
    run->intervals.push_back(intervalOf(schedule));
    records.push_back(schedule);
  }
  run->records = std::make_shared<const std::vector<Json>>(std::move(records));
  s.schedules = run->records;
  const ContentIndex index = indexOf(*run->contents);
  run->candidates.reserve(run->records->size());
  for (const auto& record : *run->records) run->candidates.push_back(candidateOf(record, index));
  run->onChange = std::move(onChange);
  s.run = std::move(run);
  s.unchangedSpan.reset();  // bounds of the previous data
  // The first evaluation comes on the next turn of the loop, not a tick later: at a start the
  // stored contents show as soon as they can; the caller's own work finishes first.
  arm(s, Side::current().clock().elapsedMs());
}

void ContentScheduler::arm(State& s, int64_t dueMs) {
  Clock& clock = Side::current().clock();
  std::shared_ptr<const Run> run = s.run;
  s.timer = clock.singleShot(dueMs - clock.elapsedMs(), [run, dueMs]() {
    State& current = state();
    if (current.run != run) return;  // replaced or stopped meanwhile
    // Re-armed before evaluating, so that a callback that stops or restarts the evaluation
    // cancels the right timer. Ticks missed by a busy loop are skipped, not caught up.
    const int64_t now = Side::current().clock().elapsedMs();
    int64_t next = dueMs + kTickMs;
    if (next <= now) next = now + kTickMs - (now - dueMs) % kTickMs;
    arm(current, next);
    evaluate(current, *run);
  });
}

void ContentScheduler::evaluate(State& s, const Run& run) {
  const TimePoint t = currentTime();
  if (!s.contentChanged && s.unchangedSpan && s.unchangedSpan->contains(t)) return;

  std::vector<std::size_t> active;
  active.reserve(s.activePositions.size());
  Interval span;
  for (std::size_t i = 0; i < run.intervals.size(); ++i) {
    const Interval& interval = run.intervals[i];
    if (interval.contains(t)) active.push_back(i);
    // Open and broken bounds are the ends of time and never narrow the span.
    for (const TimePoint bound : {interval.from, interval.until}) {
      if (bound <= t) span.from = std::max(span.from, bound);
      else span.until = std::min(span.until, bound);
    }
  }
  s.unchangedSpan = span;
  const bool unchanged = s.activeRecords == run.records
                             ? s.activePositions == active
                             : sameRecords(*s.activeRecords, s.activePositions, *run.records, active);
  // Deeply equal records of the running data stand for the same list; later ticks then compare
  // positions only.
  s.activeRecords = run.records;
  s.activePositions = std::move(active);
  if (unchanged && !s.contentChanged) return;

  s.contentChanged = false;
  std::vector<const Candidate*> candidates;
  candidates.reserve(s.activePositions.size());
  for (const std::size_t i : s.activePositions) candidates.push_back(&run.candidates[i]);
  const auto shown = shownOf(candidates);
  // The copies carry their contents' ids and "modified_time", so whether the selection changed
  // is known before any copy is made.
  ContentTable shownTable;
  for (const Candidate* candidate : shown) shownTable[candidate->contentId] = candidate->modified;
  if (shown.size() == s.activeContents.size() && sameTables(shownTable, s.activeTable)) {
    Event::log().info("schedule and content id the same");
    return;
  }
  s.contentList = run.contents;
  s.activeContents = s.takeOrCopy(run, shown);
  s.activeTable = std::move(shownTable);
  // Only an evaluation replaces these two, and evaluations never nest, so the callback can be
  // handed the stored lists rather than copies of them.
  const OnChange onChange = run.onChange;
  if (onChange) onChange(s.activeContents, *s.contentList);
  Event::log().info("schedule and content is different");
}

void ContentScheduler::stopTimer() {
  State& s = state();
  if (s.timer) s.timer->cancel();
  s.timer.reset();
  s.run.reset();
}

bool ContentScheduler::isRunning() {
  const State& s = state();
  return s.timer && s.timer->isActive();
}

Json ContentScheduler::getActiveSchedules(const Json& schedules) {
  const TimePoint t = currentTime();
  Json result = Json::array();
  if (!schedules.is_array()) return result;
  for (const auto& schedule : schedules) {
    if (!schedule.is_object()) continue;
    if (intervalOf(schedule).contains(t)) result.push_back(schedule);
  }
  return result;
}

Json ContentScheduler::filterActiveContents(const Json& contents, const Json& activeSchedules) {
  const auto candidates = candidatesOf(contents, activeSchedules);
  std::vector<const Candidate*> pointers;
  for (const auto& candidate : candidates) pointers.push_back(&candidate);
  Json result = Json::array();
  for (const Candidate* candidate : shownOf(pointers)) result.push_back(showingCopy(*candidate));
  return result;
}

Json ContentScheduler::combineActiveContents(const Json& contents, const Json& activeSchedules) {
  Json result = Json::array();
  for (const auto& candidate : candidatesOf(contents, activeSchedules)) {
    if (candidate.content) result.push_back(showingCopy(candidate));
  }
  return result;
}

Json& ContentScheduler::sortOrder(Json& list) {
  if (!list.is_array() || list.size() < 2) return list;
  auto& elements = list.get_ref<Json::array_t&>();
  // Each layer is read once, not once per comparison.
  std::vector<int64_t> layers;
  layers.reserve(elements.size());
  for (const auto& element : elements) layers.push_back(MapExtGetObject::get<int64_t>(element, "layer", 0));
  Json::array_t sorted;
  sorted.reserve(elements.size());
  for (const std::size_t i : layerOrder(layers)) sorted.push_back(std::move(elements[i]));
  elements = std::move(sorted);
  return list;
}

Json ContentScheduler::filterOverlaps(const Json& list) {
  Json result = Json::array();
  if (!list.is_array()) return result;
  std::vector<int64_t> modes;
  modes.reserve(list.size());
  for (const auto& content : list) modes.push_back(MapExtGetObject::get<int64_t>(content, "layer_mode", 0));
  const auto keep = shownByMode(modes);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (keep[i]) result.push_back(list[i]);
  }
  return result;
}

TimePoint ContentScheduler::currentTime() {
  const State& s = state();
  if (s.currentTimeProvider) return s.currentTimeProvider();
  return wallNow();
}

void ContentScheduler::setCurrentTimeProvider(TimeProvider provider) {
  state().currentTimeProvider = std::move(provider);
}

void ContentScheduler::installDeviceClockProvider() {
  setCurrentTimeProvider([]() { return wallNow() + std::chrono::seconds(state().diffFromCurrent); });
}

void ContentScheduler::updateDiffFromCurrent(const std::string& deviceTime, const std::string& deviceCurrent) {
  const TimePoint base = deviceCurrent.empty() ? wallNow() : parseOrThrow(deviceCurrent);
  const int64_t diff = deviceTime.empty() ? 0 : differenceInSeconds(deviceTime, base);
  state().diffFromCurrent = diff;
}

int64_t ContentScheduler::differenceInSeconds(const std::string& text, TimePoint time) {
  return std::chrono::duration_cast<std::chrono::seconds>(parseOrThrow(text) - time).count();
}

int64_t ContentScheduler::diffFromCurrent() { return state().diffFromCurrent; }

Json ContentScheduler::schedules() {
  Json list = Json::array();
  for (const auto& record : *state().schedules) list.push_back(record);
  return list;
}
Json ContentScheduler::activeSchedules() {
  const State& s = state();
  Json list = Json::array();
  for (const std::size_t i : s.activePositions) list.push_back((*s.activeRecords)[i]);
  return list;
}
Json ContentScheduler::activeContents() { return state().activeContents; }
Json ContentScheduler::contentList() { return *state().contentList; }

}  // namespace korvanta

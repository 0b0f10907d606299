#include "services/content_scheduler.h"

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "services/clock.h"
#include "services/side.h"
#include "utilities/map_json_helper.h"

namespace korvanta {

namespace {

constexpr int64_t kTickMs = 1000;

struct Bound {
  enum class Kind { open, invalid, at };
  Kind kind = Kind::open;
  TimePoint time{};
};

Bound parseBound(const Json& schedule, std::string_view key) {
  const auto text = MapExtGetObject::get<std::string>(schedule, key, "");
  if (text.empty()) return {};
  const auto time = parseIsoDateTime(text);
  if (!time) return {Bound::Kind::invalid, {}};
  return {Bound::Kind::at, *time};
}

// start <= t < end, comparing instants whatever zone each text named.
bool isActive(const Bound& start, const Bound& end, TimePoint t) {
  const bool started = start.kind == Bound::Kind::open || (start.kind == Bound::Kind::at && start.time <= t);
  const bool notEnded = end.kind == Bound::Kind::open || (end.kind == Bound::Kind::at && end.time > t);
  return started && notEnded;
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

// Same contents with the same "modified_time", whatever their order (the content manager's
// change test; the scheduler only needs it here).
bool compareContents(const Json& a, const Json& b) {
  if (a.size() != b.size()) return false;
  auto table = [](const Json& list) {
    std::map<std::string, std::string> result;
    for (const auto& content : list) {
      result[MapExtGetObject::get<std::string>(content, "id", "")] =
          MapExtGetObject::get<std::string>(content, "modified_time", "");
    }
    return result;
  };
  const auto first = table(a);
  const auto second = table(b);
  if (first.size() != second.size()) return false;
  for (const auto& [id, modified] : second) {
    const auto it = first.find(id);
    if ((it == first.end() ? std::string() : it->second) != modified) return false;
  }
  return true;
}

TimePoint parseOrThrow(const std::string& text) {
  const auto time = parseIsoDateTime(text);
  if (!time) throw std::invalid_argument("Invalid date format: " + text);
  return *time;
}

}  // namespace

struct ContentScheduler::Run {
  struct Schedule {
    Json record;
    Bound start;
    Bound end;
  };
  Json contents;
  // Bounds parsed once per content data, not on every tick.
  std::vector<Schedule> schedules;
  OnChange onChange;
};

struct ContentScheduler::State {
  Json schedules = Json::array();
  Json activeSchedules = Json::array();
  Json contentList = Json::array();
  Json activeContents = Json::array();
  bool contentChanged = false;
  int64_t diffFromCurrent = 0;
  TimeProvider currentTimeProvider;
  std::shared_ptr<const Run> run;
  std::shared_ptr<Timer> timer;

  ~State() {
    if (timer) timer->cancel();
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
  s.schedules = objectsOf(MapExtGetObject::getList(data, "schedules"));
  Json contents = objectsOf(MapExtGetObject::getList(data, "contents"));
  if (!s.contentChanged) s.contentChanged = !compareContents(contents, s.contentList);
  Event::log().info(std::string("content is different ") + (s.contentChanged ? "true" : "false"));

  auto run = std::make_shared<Run>();
  run->contents = std::move(contents);
  for (const auto& schedule : s.schedules) {
    run->schedules.push_back({schedule, parseBound(schedule, "start_time"), parseBound(schedule, "end_time")});
  }
  run->onChange = std::move(onChange);
  s.run = std::move(run);
  arm(s, Side::current().clock().elapsedMs() + kTickMs);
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
  Json now = Json::array();
  for (const auto& schedule : run.schedules) {
    if (isActive(schedule.start, schedule.end, t)) now.push_back(schedule.record);
  }
  if (jsonDeepEquals(now, s.activeSchedules) && !s.contentChanged) return;

  s.contentChanged = false;
  s.activeSchedules = std::move(now);
  Json list = run.contents;
  Json actives = filterActiveContents(list, s.activeSchedules);
  if (compareContents(actives, s.activeContents)) {
    Event::log().info("schedule and content id the same");
    return;
  }
  s.contentList = list;
  s.activeContents = actives;
  const OnChange onChange = run.onChange;
  if (onChange) onChange(actives, list);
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
    if (isActive(parseBound(schedule, "start_time"), parseBound(schedule, "end_time"), t)) result.push_back(schedule);
  }
  return result;
}

Json ContentScheduler::filterActiveContents(const Json& contents, const Json& activeSchedules) {
  Json combined = combineActiveContents(contents, activeSchedules);
  return filterOverlaps(sortOrder(combined));
}

Json ContentScheduler::combineActiveContents(const Json& contents, const Json& activeSchedules) {
  Json result = Json::array();
  if (!contents.is_array() || !activeSchedules.is_array()) return result;
  for (const auto& schedule : activeSchedules) {
    if (!schedule.is_object()) continue;
    const auto contentId = MapExtGetObject::get<std::string>(schedule, "content_id", "");
    const auto match = std::find_if(contents.begin(), contents.end(), [&](const Json& content) {
      return content.is_object() && MapExtGetObject::get<std::string>(content, "id", "") == contentId;
    });
    if (match == contents.end()) continue;

    Json copy = *match;
    copy["schedule_id"] = MapExtGetObject::get<std::string>(schedule, "id", "");
    copy["layer"] = MapExtGetObject::get<std::string>(schedule, "layer", "");
    copy["layer_mode"] = MapExtGetObject::get<std::string>(schedule, "layer_mode", "");
    Json setting = MapExtGetObject::getMap(copy, "setting");
    const Json extras = MapExtGetObject::getMap(schedule, "content_extras");
    for (const auto& [key, value] : extras.items()) setting[key] = value;
    copy["setting"] = std::move(setting);
    result.push_back(std::move(copy));
  }
  return result;
}

Json& ContentScheduler::sortOrder(Json& list) {
  if (!list.is_array() || list.size() < 2) return list;
  auto& elements = list.get_ref<Json::array_t&>();
  // Each layer is read once, not once per comparison.
  std::vector<std::pair<int64_t, std::size_t>> keys;
  keys.reserve(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    keys.emplace_back(MapExtGetObject::get<int64_t>(elements[i], "layer", 0), i);
  }
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  Json::array_t sorted;
  sorted.reserve(elements.size());
  for (const auto& key : keys) sorted.push_back(std::move(elements[key.second]));
  elements = std::move(sorted);
  return list;
}

Json ContentScheduler::filterOverlaps(const Json& list) {
  Json result = Json::array();
  if (!list.is_array()) return result;
  int64_t mode = 0;
  for (const auto& content : list) {
    const auto layerMode = MapExtGetObject::get<int64_t>(content, "layer_mode", 0);
    if (layerMode == 3) {
      result.push_back(content);
    } else if (mode == 0) {
      result.push_back(content);
      mode = layerMode;
    } else if (layerMode == mode && mode != 1) {
      result.push_back(content);
    }
  }
  return result;
}

TimePoint ContentScheduler::currentTime() {
  const State& s = state();
  if (s.currentTimeProvider) return s.currentTimeProvider();
  return Side::current().clock().wallNow();
}

void ContentScheduler::setCurrentTimeProvider(TimeProvider provider) {
  state().currentTimeProvider = std::move(provider);
}

void ContentScheduler::installDeviceClockProvider() {
  setCurrentTimeProvider(
      []() { return Side::current().clock().wallNow() + std::chrono::seconds(state().diffFromCurrent); });
}

void ContentScheduler::updateDiffFromCurrent(const std::string& deviceTime, const std::string& deviceCurrent) {
  const TimePoint base = deviceCurrent.empty() ? Side::current().clock().wallNow() : parseOrThrow(deviceCurrent);
  const int64_t diff = deviceTime.empty() ? 0 : differenceInSeconds(deviceTime, base);
  state().diffFromCurrent = diff;
}

int64_t ContentScheduler::differenceInSeconds(const std::string& text, TimePoint time) {
  return std::chrono::duration_cast<std::chrono::seconds>(parseOrThrow(text) - time).count();
}

int64_t ContentScheduler::diffFromCurrent() { return state().diffFromCurrent; }

Json ContentScheduler::schedules() { return state().schedules; }
Json ContentScheduler::activeSchedules() { return state().activeSchedules; }
Json ContentScheduler::activeContents() { return state().activeContents; }
Json ContentScheduler::contentList() { return state().contentList; }

}  // namespace korvanta

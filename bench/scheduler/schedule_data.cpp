/*
 * Builds the JSON the scheduler benchmark runs on: contents made of sections and sources, and
 * schedules that show them at set times. makeContentData seeds one Generator from the schedule
 * count and hands it by reference to the builders, so each random draw depends on the draws before
 * it. The contents are built first, and the schedules then point at them through ids made from the
 * same indexes. Schedule bounds are placed around the two moments evaluationInstants returns and
 * turned into text by format.
 */
#include "schedule_data.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>

namespace korvanta::bench {

namespace {

using namespace std::chrono;

enum class Form { utc, offset, local, fraction, basic, basicOffset, spaceLocal, dateOnly };

// Local-time texts stay at whole seconds and dates fall on local midnight, so no form moves a
// bound across either evaluation instant (13:00 and 13:30 local).
std::string format(TimePoint t, Form form) {
  // Three independent traits cover the eight forms. 10:00Z comes out as 13:00:00 for local,
  // 12:00:00+02:00 for offset, 120000+0200 for basicOffset and 10:00:00.250Z for fraction, whose
  // extra quarter second is not in `t`.
  const bool basic = form == Form::basic || form == Form::basicOffset;
  const bool local = form == Form::local || form == Form::spaceLocal || form == Form::dateOnly;
  const bool offset = form == Form::offset || form == Form::basicOffset;
  // The shift is added before gmtime_r splits the time, so the text does not depend on the process
  // time zone.
  const std::time_t shifted = system_clock::to_time_t(t + (local ? kLocalOffset : offset ? minutes(120) : minutes(0)));
  std::tm f{};
  gmtime_r(&shifted, &f);
  char day[32], clock[32];  // room for any int the compiler cannot rule out
  std::snprintf(day, sizeof day, basic ? "%04d%02d%02d" : "%04d-%02d-%02d", f.tm_year + 1900, f.tm_mon + 1,
                f.tm_mday);
  if (form == Form::dateOnly) return day;
  std::snprintf(clock, sizeof clock, basic ? "%02d%02d%02d" : "%02d:%02d:%02d", f.tm_hour, f.tm_min, f.tm_sec);
  const char* zone = local ? "" : !offset ? "Z" : basic ? "+0200" : "+02:00";
  return std::string(day) + (form == Form::spaceLocal ? " " : "T") + clock + (form == Form::fraction ? ".250" : "") +
         zone;
}

// Equal seeds repeat the same draws with the same standard library. Adding, removing or moving one
// draw changes the data generated after it, so figures from before and after such an edit are not
// comparable.
class Generator {
 public:
  explicit Generator(int seed) : random_(static_cast<std::mt19937::result_type>(seed)) {}

  // Both ends are included, and `low` must not exceed `high`.
  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  bool chance(int percent) { return between(1, 100) <= percent; }
  // Counts in whole seconds held in an int. The longest span asked for here, 60 days, is 5,184,000
  // seconds and fits easily.
  seconds span(hours low, hours high) {
    return seconds(between(static_cast<int>(seconds(low).count()), static_cast<int>(seconds(high).count())));
  }
  // Mostly what servers send: UTC or local in the extended form.
  Form anyForm() {
    // Repeated entries are weights: of twelve, four are utc and two are local, the other six forms
    // have one each.
    constexpr Form forms[] = {Form::utc,      Form::utc,   Form::utc,         Form::utc,        Form::local,
                              Form::local,    Form::offset, Form::fraction,   Form::basic,      Form::basicOffset,
                              Form::spaceLocal, Form::dateOnly};
    return forms[between(0, static_cast<int>(std::size(forms)) - 1)];
  }
  std::string time(TimePoint t) { return format(t, anyForm()); }
  // An hour to 30 days from `t`.
  TimePoint laterThan(TimePoint t) { return t + span(hours(1), hours(24 * 30)); }
  TimePoint earlierThan(TimePoint t) { return t - span(hours(1), hours(24 * 30)); }

 private:
  std::mt19937 random_;
};

Json source(Generator& g, const std::string& id, int number) {
  const std::string name = "media-" + std::to_string(number);
  Json s = {{"id", id}, {"source_id", std::to_string(number)}, {"name", name}};
  switch (g.between(0, 3)) {
    case 0:
      s["type"] = "image";
      s["url"] = "https://cdn.example.com/media/" + name + ".jpg";
      s["save_name"] = name + ".jpg";
      s["size"] = g.between(40'000, 4'000'000);
      s["params"] = {{"duration", 10000}};
      break;
    case 1:
      s["type"] = "video";
      s["url"] = "https://cdn.example.com/media/" + name + ".mp4";
      s["save_name"] = name + ".mp4";
      s["size"] = g.between(2'000'000, 200'000'000);
      s["duration"] = g.between(5, 120) * 1000;
      // The clip length sits in the outer duration; the one in params stays 0, unlike in the other
      // types.
      s["params"] = {{"duration", 0}};
      break;
    case 2:
      s["type"] = "web";
      s["url"] = "https://boards.example.com/" + name + "/index.html";
      s["asset"] = Json::array({"https://boards.example.com/" + name + "/style.css",
                                "https://boards.example.com/" + name + "/app.js"});
      s["params"] = {{"url", "https://boards.example.com/" + name}, {"zoom", 1.0}, {"weblocal", true},
                     {"duration", 30000}};
      break;
    default:
      s["type"] = "text";
      s["params"] = {{"text", "Opening hours: 9:00 to 18:00"}, {"fontcolor", "#ffffff"},
                     {"backgroundcolor", "#202020"}, {"size", 48.0}, {"fontalign", "center"},
                     {"fontweight", "bold"}, {"duration", 8000}};
      break;
  }
  return s;
}

Json content(Generator& g, int index, TimePoint modified) {
  const std::string id = "content-" + std::to_string(index);
  Json sections = Json::array();
  const int sectionCount = g.between(1, 4);
  for (int s = 0; s < sectionCount; ++s) {
    const std::string sectionId = id + "-section-" + std::to_string(s);
    Json sources = Json::array();
    const int sourceCount = g.between(1, 4);
    for (int k = 0; k < sourceCount; ++k) {
      // Section and source indexes stay below 4, so the decimal digits cannot collide: content 12,
      // section 2, source 3 gives 1223, used by no other source.
      sources.push_back(source(g, sectionId + "-source-" + std::to_string(k), index * 100 + s * 10 + k));
    }
    // Sections fill a 1920 by 1080 canvas in two columns. One section takes it all, two stand side
    // by side at full height, and with three the lower right quarter stays empty. Section 3 lands
    // at x 960, y 540.
    sections.push_back({{"id", sectionId},
                        {"x", s % 2 * 960},
                        {"y", s / 2 * 540},
                        {"w", sectionCount == 1 ? 1920 : 960},
                        {"h", sectionCount <= 2 ? 1080 : 540},
                        {"setting", {{"transition_timer", g.chance(50) ? 500 : -1}}},
                        {"sources", std::move(sources)}});
  }
  return {{"id", id},
          {"name", "Content " + std::to_string(index)},
          {"modified_time", format(modified - g.span(hours(1), hours(24 * 60)), Form::utc)},
          {"width", 1920},
          {"height", 1080},
          {"sections", std::move(sections)},
          {"setting",
           {{"push_status", 5}, {"overlay_info", false}, {"overlay_duration", 30000}, {"ga_tracking", true}}}};
}

// Layers and modes arrive as numbers or as text.
Json loosely(Generator& g, int value) { return g.chance(30) ? Json(std::to_string(value)) : Json(value); }

}  // namespace

// Fixed moments rather than the current time, because the generator and the benchmark call this
// separately and must agree on them.
EvaluationInstants evaluationInstants() {
  // 2024-05-01T10:00:00Z, 13:00 local.
  const TimePoint before = TimePoint(sys_days(year(2024) / 5 / 1) + hours(10));
  return {before, before + minutes(30)};
}

Json makeContentData(int scheduleCount) {
  const auto [before, after] = evaluationInstants();
  Generator g(scheduleCount);
  // Below four schedules the division gives 0; the minimum of 1 keeps the index range drawn for
  // each schedule valid.
  const int regularCount = std::max(1, scheduleCount / 4);

  Json contents = Json::array();
  // The window contents take the last indexes: with 1,000 schedules, 0 to 249 are regular and 250
  // to 254 belong to the window schedules, so no regular schedule refers to them.
  for (int i = 0; i < regularCount + kWindowSchedules; ++i) contents.push_back(content(g, i, before));

  Json schedules = Json::array();
  for (int i = 0; i < scheduleCount; ++i) {
    // Spreads each kind evenly over the list: 37 is prime to 100.
    const int kind = i * 37 % 100;
    // A bound that no branch sets is still written to the schedule, as an empty text.
    std::string start, end;
    int contentIndex = g.between(0, regularCount - 1);
    int layer = g.chance(5) ? 10000 + g.between(0, 9) : g.between(0, 20);
    constexpr int modes[] = {0, 0, 0, 0, 0, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3};
    int mode = modes[g.between(0, static_cast<int>(std::size(modes)) - 1)];
    if (layer >= 10000) mode = 3;          // overlays go on top of whatever is shown
    if (mode == 1 && layer >= 10) mode = 2;  // so a group of mode 2 fixes the mode at every size
    // Picks five evenly spaced schedules: with 1,000, the indexes 0, 200, 400, 600 and 800. This
    // test comes before the kinds, so a window schedule replaces whatever its kind would have
    // been.
    const bool window = i * kWindowSchedules % scheduleCount < kWindowSchedules;
    if (window) {  // starts between the two instants, with an overlay content of its own
      // One to 29 minutes after `before` stays clear of both instants. Only forms that keep the
      // exact second are used, since a date alone would move the start back to midnight.
      start = format(before + seconds(g.between(60, 29 * 60)), g.chance(50) ? Form::utc : Form::local);
      end = format(after + g.span(hours(24), hours(24 * 7)), Form::utc);
      // Index 400 of 1,000 gives 250 + 2000 / 1000 = 252, a different content for each window
      // schedule.
      contentIndex = regularCount + i * kWindowSchedules / scheduleCount;
      layer = 10000 + g.between(10, 19);
      mode = 3;
    } else if (kind < 35 || kind >= 95) {  // running
      start = g.time(g.earlierThan(before));
      end = g.time(g.laterThan(after));
    } else if (kind < 60) {  // ended
      // Drawn once and kept, so that the start can be placed before this same end.
      const TimePoint ended = g.earlierThan(before);
      start = g.time(ended - g.span(hours(1), hours(24 * 7)));
      end = g.time(ended);
    } else if (kind < 80) {  // not yet started
      const TimePoint starts = g.laterThan(after);
      start = g.time(starts);
      end = g.time(starts + g.span(hours(1), hours(24 * 7)));
    } else if (kind < 87) {  // no start bound
      end = g.time(g.chance(50) ? g.laterThan(after) : g.earlierThan(before));
    } else if (kind < 92) {  // no end bound
      start = g.time(g.chance(50) ? g.earlierThan(before) : g.laterThan(after));
    } else if (kind < 93) {  // always on
    } else if (kind < 95) {  // broken bound: never active
      // The first text has the shape of a date-time but names a day that does not exist; the
      // second has no such shape at all.
      start = kind == 93 ? "2024-02-30T10:00:00Z" : "next monday";
      end = g.time(after + g.span(hours(1), hours(24)));
    }
    // A braced list is evaluated left to right, so the draw for the layer comes before the one for
    // the mode.
    Json schedule = {{"id", "schedule-" + std::to_string(i)},
                     {"content_id", "content-" + std::to_string(contentIndex)},
                     {"start_time", start},
                     {"end_time", end},
                     {"layer", loosely(g, layer)},
                     {"layer_mode", loosely(g, mode)}};
    if (g.chance(20)) schedule["content_extras"] = {{"overlay_info", layer >= 10000}, {"ga_tracking", false}};
    schedules.push_back(std::move(schedule));
  }
  return {{"contents", std::move(contents)}, {"schedules", std::move(schedules)}};
}

}  // namespace korvanta::bench

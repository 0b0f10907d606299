/*
 * Sums play records into hourly buckets, each with one map of lines for contents and one for
 * sources. add() files records under the hour they began, drops old hours and rewrites the whole
 * file; load() reads it back, and collect() merges a span of hours into the caller's maps. The key
 * built in count() is also the key in the file, so changing its form would split the lines of
 * stored hours from new ones.
 */
#include "services/proof_of_play/play_tally.h"

#include <QFile>

#include "runtime/event.h"
#include "services/proof_of_play/proof_of_play.h"
#include "utilities/map_json_helper.h"
#include "utilities/play_journal/play_journal.h"

namespace korvanta {

namespace {

std::string text(const Json& record, std::string_view key) { return MapExtGetObject::get<std::string>(record, key, ""); }

Json linesToJson(const PlayTally::Lines& lines) {
  Json out = Json::object();
  for (const auto& [key, line] : lines) out[key] = Json{{"what", line.what}, {"plays", line.plays}, {"ms", line.ms}};
  return out;
}

PlayTally::Lines linesFromJson(const Json& json) {
  PlayTally::Lines lines;
  if (!json.is_object()) return lines;
  for (auto it = json.begin(); it != json.end(); ++it) {
    lines[it.key()] = {MapExtGetObject::getMap(it.value(), "what"), static_cast<uint64_t>(MapExtGetObject::get<int64_t>(it.value(), "plays", 0)),
                       MapExtGetObject::get<int64_t>(it.value(), "ms", 0)};
  }
  return lines;
}

void merge(PlayTally::Lines& into, const PlayTally::Lines& from) {
  for (const auto& [key, line] : from) {
    auto& target = into[key];
    // A line just made by the lookup has a null description and takes that of the first hour
    // merged; later hours only add to the sums.
    if (target.what.is_null()) target.what = line.what;
    target.plays += line.plays;
    target.ms += line.ms;
  }
}

}  // namespace

void PlayTally::count(const Json& record, Lines& contents, Lines& sources) {
  const int64_t ms = MapExtGetObject::get<int64_t>(record, "duration", 0);
  // A missing section index reads as -1, so index 0 already makes the record a source's.
  const bool ofContent = text(record, "type") == "content" && text(record, "section_id").empty() &&
                         MapExtGetObject::get<int64_t>(record, "section_index", -1) < 0;
  Json what = Json{{"content_id", text(record, "content_id")}};
  if (!ofContent) {
    what["section_id"] = text(record, "section_id");
    what["section_index"] = MapExtGetObject::get<int64_t>(record, "section_index", -1);
    what["source"] = text(record, "source");
    what["source_id"] = text(record, "source_id");
    what["type"] = text(record, "type");
  }
  what["name"] = text(record, "name");
  std::string key;
  for (auto it = what.begin(); it != what.end(); ++it) {
    // The name stays out of the key, so a renamed content keeps one line, under the name first
    // counted. Dumped strings carry quotes and escapes, so a "|" inside an id cannot be taken for
    // the separator.
    if (it.key() != "name") key += it.value().dump() + "|";
  }
  Line& line = (ofContent ? contents : sources)[key];
  if (line.what.is_null()) line.what = std::move(what);
  ++line.plays;
  line.ms += ms;
}

void PlayTally::load(const std::filesystem::path& directory) {
  path_ = directory / kFileName;
  // Path and empty map are set before the early returns, so add() can write the file even when
  // none could be read.
  hours_.clear();
  QFile file(QString::fromStdString(path_.string()));
  if (!file.exists()) return;
  if (!file.open(QIODevice::ReadOnly)) return;
  const Json json = Json::parse(file.readAll().toStdString(), nullptr, false);
  if (!json.is_object()) {
    Event::log().warning("Play tally " + path_.string() + " cannot be read; it starts again empty");
    return;
  }
  for (auto it = json.begin(); it != json.end(); ++it) {
    int64_t hour = 0;
    try {
      hour = std::stoll(it.key());
    } catch (...) {
      // A key that does not start with a number is skipped and the other hours are still read.
      continue;
    }
    hours_[hour] = {linesFromJson(MapExtGetObject::getMap(it.value(), "contents")),
                    linesFromJson(MapExtGetObject::getMap(it.value(), "sources"))};
  }
}

void PlayTally::add(const std::vector<Json>& records, int64_t nowMs) {
  if (records.empty()) return;
  for (const Json& record : records) {
    const int64_t start = msFromIso(text(record, "start")).value_or(nowMs);
    // Rounds down to the full hour: 7500000 goes to 7200000. The second modulo keeps this right
    // for times before 1970, where % gives a negative rest: -1 goes to -3600000.
    auto& [contents, sources] = hours_[start - ((start % kHourMs) + kHourMs) % kHourMs];
    count(record, contents, sources);
  }
  while (!hours_.empty() && hours_.begin()->first < nowMs - kKeepHours * kHourMs) hours_.erase(hours_.begin());
  // Without a load() there is no path, and the counts stay in memory only.
  if (path_.empty()) return;
  Json json = Json::object();
  for (const auto& [hour, lines] : hours_) {
    json[std::to_string(hour)] = Json{{"contents", linesToJson(lines.first)}, {"sources", linesToJson(lines.second)}};
  }
  // A failed write loses no counts in memory, and the next add() with records writes the whole map
  // again.
  try {
    replaceFile(path_, json.dump());
  } catch (const std::exception& failure) {
    Event::log().warning(failure.what());
  }
}

void PlayTally::collect(int64_t fromMs, int64_t toMs, Lines& contents, Lines& sources) const {
  // The start is rounded down as in add(), so the hour that holds fromMs counts in full: from
  // 7500000 on, plays begun since 7200000 are included.
  for (auto it = hours_.lower_bound(fromMs - ((fromMs % kHourMs) + kHourMs) % kHourMs); it != hours_.end(); ++it) {
    if (it->first > toMs) break;
    merge(contents, it->second.first);
    merge(sources, it->second.second);
  }
}

}  // namespace korvanta

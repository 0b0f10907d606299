/*
 * Turns start and end messages into journal records and keeps enough on disk to finish plays a
 * crash interrupts. A start puts the play into open_; its end takes it out, and record() appends
 * it to the journal. Changes to open_ reach plays.open through markDirty() and writeOpen(), and
 * the constructor reads that file back through recoverCut(). The journal is synced before
 * plays.open is replaced or removed, so that a crash in between leaves an ended play in at least
 * one of them. Delivered records move from the journal to the tally, and summary() counts both.
 */
#include "services/proof_of_play/proof_of_play.h"

#include <QDateTime>
#include <QFile>

#include <chrono>
#include <set>

#include "runtime/clock.h"
#include "runtime/event.h"
#include "runtime/side.h"
#include "utilities/logging_service/logged_device.h"
#include "utilities/map_json_helper.h"

namespace korvanta {

namespace {

std::string text(const Json& map, std::string_view key) { return MapExtGetObject::get<std::string>(map, key, ""); }

}  // namespace

std::string isoUtcMs(int64_t msSinceEpoch) {
  return QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

std::optional<int64_t> msFromIso(const std::string& text) {
  // Qt reads a text without "Z" or an offset as local time, so a UTC time must carry one.
  const QDateTime time = QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs);
  if (!time.isValid()) return std::nullopt;
  return time.toMSecsSinceEpoch();
}

ProofOfPlay::ProofOfPlay(const std::filesystem::path& directory, std::weak_ptr<const LoggedDevice> device)
    : directory_(directory), device_(std::move(device)), journal_(PlayJournal::open(directory)) {
  tally_.load(directory);
  recoverCut();
}

ProofOfPlay::~ProofOfPlay() {
  // Both callbacks hold a bare this, so they must not fire once the object is gone. Plays still
  // open are not ended here; flush() does that.
  if (flushTimer_) flushTimer_->cancel();
  if (heartbeat_) heartbeat_->cancel();
}

void ProofOfPlay::recoverCut() {
  QFile file(QString::fromStdString((directory_ / kOpenName).string()));
  if (!file.exists() || !file.open(QIODevice::ReadOnly)) return;
  const Json saved = Json::parse(file.readAll().toStdString(), nullptr, false);
  file.close();
  const std::string heartbeat = text(saved, "heartbeat");
  const auto heartbeatMs = msFromIso(heartbeat);
  std::set<std::string> ids;
  for (const Json& play : MapExtGetObject::listView(saved, "plays")) {
    if (!text(play, "id").empty()) ids.insert(text(play, "id"));
  }
  // A play that ended in the last second before the crash is in the journal already.
  const auto recorded = journal_->holding(ids);
  size_t cut = 0;
  for (const Json& play : MapExtGetObject::listView(saved, "plays")) {
    if (!play.is_object() || text(play, "id").empty() || recorded.count(text(play, "id"))) continue;
    Json ended = play;
    const auto startMs = msFromIso(text(play, "start"));
    // A start at 12:00:04 and a heartbeat at 12:00:10 give an end at 12:00:10 and a duration of
    // 6000 ms. A heartbeat that is unreadable or earlier than the start gives the start as end and
    // a duration of 0.
    const int64_t endMs = std::max(heartbeatMs.value_or(startMs.value_or(0)), startMs.value_or(0));
    ended["end"] = isoUtcMs(endMs);
    ended["duration"] = startMs ? endMs - *startMs : 0;
    ended["complete"] = false;
    try {
      journal_->append(ended);
      ++cut;
    } catch (const std::exception& failure) {
      Event::log().error(std::string("Play cut by the last stop not recorded: ") + failure.what());
    }
  }
  if (cut > 0) {
    Event::log().warning(std::to_string(cut) + " plays cut by the last stop recorded, ending at " + heartbeat);
  }
  // Synced before the file goes: after a crash between the two steps the file is read again, and
  // holding() filters out what was already appended.
  journal_->sync();
  std::filesystem::remove(directory_ / kOpenName);
}

void ProofOfPlay::applySettings(const Json& combined) {
  enabled_ = MapExtGetObject::get<bool>(combined, "google_analytics", true);
  PlayJournal::Bounds bounds;
  const int64_t mb = MapExtGetObject::get<int64_t>(combined, "play_journal_mb", 50);
  const int64_t records = MapExtGetObject::get<int64_t>(combined, "play_journal_records", 200000);
  // Zero or a negative setting falls back to the default: 0 gives 50 MB, which is 52428800 bytes.
  bounds.maxBytes = static_cast<uint64_t>(mb > 0 ? mb : 50) * 1024 * 1024;
  bounds.maxRecords = static_cast<uint64_t>(records > 0 ? records : 200000);
  journal_->setBounds(bounds);
}

void ProofOfPlay::onPlay(const Json& object) {
  const std::string phase = text(object, "phase");
  const Json play = MapExtGetObject::getMap(object, "play");
  const std::string id = text(play, "id");
  if (id.empty() || (phase != "start" && phase != "end")) {
    Event::log().warning("PLAY_RECORD without an id or a phase \"start\" or \"end\": skipped");
    return;
  }
  if (phase == "start") {
    // Only starts are refused while recording is off, so a play already open still gets its end
    // recorded.
    if (!enabled_) return;
    open_[id] = play;
    markDirty();
    return;
  }
  const auto found = open_.find(id);
  if (found == open_.end()) return;  // begun while recording was off, or already recorded
  Json ended = std::move(found->second);
  open_.erase(found);
  for (const char* key : {"end", "duration", "complete"}) {
    if (play.contains(key)) ended[key] = play[key];
  }
  record(std::move(ended));
  markDirty();
}

void ProofOfPlay::record(Json play) {
  Json out = Json::object();
  out["id"] = play["id"];
  if (const auto device = device_.lock()) {
    const Json& combined = device->combinedSettings();
    out["device_id"] = text(combined, "device_id");
    out["device_unique"] = text(combined, "device_unique");
  } else {
    out["device_id"] = "";
    out["device_unique"] = "";
  }
  for (auto it = play.begin(); it != play.end(); ++it) {
    if (it.key() != "id") out[it.key()] = it.value();
  }
  try {
    journal_->append(out);
  } catch (const std::exception& failure) {
    Event::log().error(std::string("Play not recorded: ") + failure.what());
  }
}

void ProofOfPlay::markDirty() {
  dirty_ = true;
  if (flushTimer_ && flushTimer_->isActive()) return;
  // With a last write at 5000, a change at 5300 waits 700 ms; one at 7000 gives -1000, raised to
  // 0, and is written without delay. Changes made while the timer runs share its write.
  const int64_t wait = lastWriteMs_ + kFlushMs - Side::current().clock().elapsedMs();
  flushTimer_ = Side::current().clock().singleShot(std::max<int64_t>(wait, 0), [this] {
    if (dirty_) writeOpen();
  });
}

void ProofOfPlay::armHeartbeat() {
  if (heartbeat_ && heartbeat_->isActive()) return;
  heartbeat_ = Side::current().clock().singleShot(kHeartbeatMs, [this] {
    // The heartbeat becomes the end of a play cut by a crash, so it is renewed even when nothing
    // changed.
    if (!open_.empty()) writeOpen();
    armHeartbeat();
  });
}

void ProofOfPlay::writeOpen() {
  dirty_ = false;
  lastWriteMs_ = Side::current().clock().elapsedMs();
  // The journal reaches the disk first: a play ended before this heartbeat is either there or
  // still in the file written now, so the next start records it once.
  journal_->sync();
  const auto path = directory_ / kOpenName;
  try {
    // Without the file the next start has nothing to recover.
    if (open_.empty()) {
      std::filesystem::remove(path);
      return;
    }
    Json plays = Json::array();
    for (const auto& [id, play] : open_) plays.push_back(play);
    replaceFile(path, Json{{"heartbeat", isoUtcMs(Side::current().clock().wallNowMs())}, {"plays", std::move(plays)}}.dump());
  } catch (const std::exception& failure) {
    Event::log().warning(std::string("Open plays not written: ") + failure.what());
  }
  armHeartbeat();
}

void ProofOfPlay::delivered(const std::vector<PlayJournal::Stored>& records) {
  if (records.empty()) return;
  // A play that ended since the last write is still listed in plays.open; once it has left the
  // journal, holding() could no longer tell recoverCut() that it was recorded.
  if (dirty_) writeOpen();
  std::vector<Json> plain;
  plain.reserve(records.size());
  for (const auto& stored : records) plain.push_back(stored.record);
  tally_.add(plain, Side::current().clock().wallNowMs());
  // The last sequence stands for the whole batch, so records must come in ascending order.
  journal_->removeThrough(records.back().sequence);
}

void ProofOfPlay::flush() {
  const int64_t now = Side::current().clock().wallNowMs();
  for (auto& [id, play] : open_) {
    const int64_t start = msFromIso(text(play, "start")).value_or(now);
    play["end"] = isoUtcMs(now);
    play["duration"] = std::max<int64_t>(now - start, 0);
    play["complete"] = false;
    record(std::move(play));
  }
  open_.clear();
  // With open_ empty this removes plays.open, so the next start does not record these plays again.
  writeOpen();
  journal_->sync();
}

Json ProofOfPlay::summary(const Json& query) const {
  const int64_t now = Side::current().clock().wallNowMs();
  const int64_t to = msFromIso(text(query, "to")).value_or(now);
  // The default counts back from "to", not from now: a query with only "to" covers the 24 hours
  // before it.
  const int64_t from = msFromIso(text(query, "from")).value_or(to - 24 * PlayTally::kHourMs);
  PlayTally::Lines contents, sources;
  tally_.collect(from, to, contents, sources);
  std::string oldest;
  // Tells an empty journal (null in the answer) from a first record without a start ("").
  bool first = true;
  for (const Json& record : journal_->all()) {
    if (first) oldest = text(record, "start");
    first = false;
    const auto start = msFromIso(text(record, "start"));
    // The lines already hold the delivered plays from the tally; the journal adds those not yet
    // delivered. A record without a readable start is left out.
    if (start && *start >= from && *start <= to) PlayTally::count(record, contents, sources);
  }
  const auto lines = [](const PlayTally::Lines& from) {
    Json out = Json::array();
    for (const auto& [key, line] : from) {
      Json row = line.what;
      row["plays"] = line.plays;
      row["seconds"] = static_cast<double>(line.ms) / 1000.0;
      out.push_back(std::move(row));
    }
    return out;
  };
  return Json{{"from", isoUtcMs(from)},
              {"to", isoUtcMs(to)},
              {"contents", lines(contents)},
              {"sources", lines(sources)},
              {"journal",
               {{"bytes", journal_->bytes()},
                {"records", journal_->records()},
                {"oldest_undelivered", first ? Json() : Json(oldest)},
                {"dropped", journal_->dropped()}}}};
}

}  // namespace korvanta

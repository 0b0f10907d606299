/*
 * Keeps a record across runs of what was on screen, so that content which repeatedly brings the
 * player down is left out. The constructor reads the last run's record and marks, derives this
 * run's record with nextStart and stores it as not ended in order. From then on showing keeps the
 * on-screen list current on disk, filter withholds skipped versions, and endInOrder sets the flag
 * at an orderly end. A run that dies at any moment thus leaves a file that tells what it was
 * showing.
 */
#include "views/screen/restart_guard.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSaveFile>
#include <QStringList>
#include <QSysInfo>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "runtime/clock.h"
#include "runtime/event.h"
#include "runtime/side.h"
#include "utilities/map_json_helper.h"
#include "views/screen/stall_watch.h"

namespace korvanta {
namespace {

RestartGuard::Version versionOf(const Json& content) {
  return {MapExtGetObject::get<std::string>(content, "id", ""),
          MapExtGetObject::get<std::string>(content, "modified_time", "")};
}

Json versionJson(const RestartGuard::Version& version) {
  return Json{{"id", version.id}, {"modified_time", version.modifiedTime}};
}

// Unlike versionOf this has no fallback: an entry lacking either text makes fromJson reject the
// whole record.
std::optional<RestartGuard::Version> versionFromJson(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  const auto id = json.find("id");
  const auto modified = json.find("modified_time");
  if (id == json.end() || !id->is_string() || modified == json.end() || !modified->is_string()) return std::nullopt;
  return RestartGuard::Version{id->get<std::string>(), modified->get<std::string>()};
}

// The marks lie beside the record as files of their own, whose mere existence is the message. This
// one is handed to StallWatch, the other is made by noteEndOutsideContents.
QString markFile(const QString& file) { return file + QStringLiteral(".stalled"); }
QString endMarkFile(const QString& file) { return file + QStringLiteral(".ended"); }

// Where noteEndOutsideContents makes its mark: kept ready, as no allocation is safe there.
char endMarkPath[4096] = {};

}  // namespace

RestartGuard::RestartGuard(QString file, int64_t stallLimitMs) : file_(std::move(file)) {
  Record previous;
  QFile stored(file_);
  if (stored.exists()) {
    std::optional<Record> read;
    if (stored.open(QIODevice::ReadOnly)) {
      const QByteArray text = stored.readAll();
      // Parsing without exceptions turns malformed text into a discarded value, which is no
      // object, so fromJson returns none just as it does for a wrong shape.
      read = fromJson(Json::parse(text.constBegin(), text.constEnd(), nullptr, false));
    }
    if (read) {
      previous = std::move(*read);
    } else {
      Event::log().warning("restart guard: " + file_.toStdString() + " cannot be read; no content is skipped");
    }
  }
  const bool stalled = QFile::exists(markFile(file_));
  // A mark speaks for one run only; left in place, it would be held against the next run as well.
  if (stalled) QFile::remove(markFile(file_));
  const bool endedOutside = QFile::exists(endMarkFile(file_));
  if (endedOutside) QFile::remove(endMarkFile(file_));
  record_ = nextStart(std::move(previous), stalled, endedOutside, QSysInfo::bootUniqueId().toStdString());
  // The path is prepared here because noteEndOutsideContents is static and has neither this object
  // nor room to build a string.
  std::snprintf(endMarkPath, sizeof endMarkPath, "%s", endMarkFile(file_).toLocal8Bit().constData());
  // Stored before anything is shown: a kill from here on finds the flag false and an empty showing
  // list, which strikes no content.
  save();
  if (stallLimitMs > 0) {
    stallWatch_ = std::make_unique<StallWatch>(markFile(file_).toStdString(), stallLimitMs, [this] { missedWatchdog(); });
  }
}

// An empty path turns later calls of noteEndOutsideContents into no-ops.
RestartGuard::~RestartGuard() { endMarkPath[0] = '\0'; }

void RestartGuard::noteEndOutsideContents() {
  if (endMarkPath[0] == '\0') return;
  // open and close are async-signal-safe, and nothing is written since the file's existence
  // suffices. Repeating the call just finds the mark there.
  const int mark = open(endMarkPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (mark >= 0) close(mark);
}

RestartGuard::Record RestartGuard::nextStart(Record previous, bool stalledAtEnd, bool endedOutsideContents,
                                             const std::string& boot) {
  // Neither the display's loss nor the machine's end is a content's doing.
  if (endedOutsideContents || previous.boot != boot) previous.endedInOrder = true;
  // showing and strikes start empty here. A strike therefore survives only if it is added again
  // below, while skips are carried over whatever the end was.
  Record next;
  next.endedInOrder = false;  // until this run says otherwise
  next.boot = boot;
  next.skipped = std::move(previous.skipped);
  const auto addSkip = [&next](const Version& content, const char* cause) {
    // A version is listed once and keeps its first cause: one skipped for the watchdog stays so
    // even if the kill count below reaches its limit too.
    const bool known = std::any_of(next.skipped.begin(), next.skipped.end(),
                                   [&](const Skip& skip) { return skip.content == content; });
    if (!known) next.skipped.push_back({content, cause});
  };
  // A run that was stalled when it ended was killed in its stall, by the watchdog.
  if (stalledAtEnd) {
    for (const Version& content : previous.showing) addSkip(content, kCauseWatchdog);
  }
  // An orderly end breaks every row of kills; an unorderly one extends the rows of the
  // contents then on screen and ends all others.
  if (!previous.endedInOrder) {
    // Say A has one strike and B has one, and the run was killed while A and C showed: A now has
    // 2, C has 1, and B's row is gone because it was not on screen.
    for (const Version& content : previous.showing) {
      int count = 1;
      for (const Strike& strike : previous.strikes) {
        if (strike.content == content) count += strike.count;
      }
      next.strikes.push_back({content, count});
      if (count >= kKillsToSkip) addSkip(content, kCauseKilled);
    }
  }
  if (next.skipped.size() > kMaxSkipped) {
    // New skips are appended, so the surplus at the front is the oldest: three over the limit
    // drops the first three.
    next.skipped.erase(next.skipped.begin(), next.skipped.end() - static_cast<std::ptrdiff_t>(kMaxSkipped));
  }
  return next;
}

// The keys and the flat entries (a version plus "count" or "cause") must stay in step with
// fromJson, which refuses a record that lacks one of the lists or an entry's field.
Json RestartGuard::toJson(const Record& record) {
  Json showing = Json::array(), strikes = Json::array(), skipped = Json::array();
  for (const Version& content : record.showing) showing.push_back(versionJson(content));
  for (const Strike& strike : record.strikes) {
    Json entry = versionJson(strike.content);
    entry["count"] = strike.count;
    strikes.push_back(std::move(entry));
  }
  for (const Skip& skip : record.skipped) {
    Json entry = versionJson(skip.content);
    entry["cause"] = skip.cause;
    skipped.push_back(std::move(entry));
  }
  return Json{{"ended_in_order", record.endedInOrder},
              {"boot", record.boot},
              {"showing", std::move(showing)},
              {"strikes", std::move(strikes)},
              {"skipped", std::move(skipped)}};
}

// All or nothing: a single bad entry discards the record, and the constructor then goes on with an
// empty one instead of a half-read one.
std::optional<RestartGuard::Record> RestartGuard::fromJson(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  const auto ended = json.find("ended_in_order");
  if (ended == json.end() || !ended->is_boolean()) return std::nullopt;
  Record record;
  record.endedInOrder = ended->get<bool>();
  const auto boot = json.find("boot");
  // A record without "boot" is still accepted. Its boot stays at the default, which matches no
  // real boot id, so nextStart treats that run as ended by the machine.
  if (boot != json.end()) {
    if (!boot->is_string()) return std::nullopt;
    record.boot = boot->get<std::string>();
  }
  for (const char* key : {"showing", "strikes", "skipped"}) {
    const auto list = json.find(key);
    if (list == json.end() || !list->is_array()) return std::nullopt;
    for (const Json& entry : *list) {
      const auto content = versionFromJson(entry);
      if (!content) return std::nullopt;
      // Wrapped in a string_view so that the comparisons below are of text, not of pointers.
      const std::string_view which = key;
      if (which == "showing") {
        record.showing.push_back(*content);
      } else if (which == "strikes") {
        const auto count = entry.find("count");
        if (count == entry.end() || !count->is_number_integer()) return std::nullopt;
        record.strikes.push_back({*content, count->get<int>()});
      } else {
        const auto cause = entry.find("cause");
        if (cause == entry.end() || !cause->is_string()) return std::nullopt;
        record.skipped.push_back({*content, cause->get<std::string>()});
      }
    }
  }
  return record;
}

Json RestartGuard::filter(const Json& actives) {
  // What is not an array passes through untouched.
  if (!actives.is_array()) return actives;
  Json kept = Json::array();
  bool changed = false;
  for (const Json& content : actives) {
    const Version version = versionOf(content);
    // A new version of a skipped content has its chance again.
    const auto stale = std::remove_if(record_.skipped.begin(), record_.skipped.end(), [&](const Skip& skip) {
      // Versions are compared for equality only, so any other modified_time lifts the skip, an
      // earlier one too. Skips of contents absent from the list are left alone.
      return skip.content.id == version.id && skip.content.modifiedTime != version.modifiedTime;
    });
    if (stale != record_.skipped.end()) {
      record_.skipped.erase(stale, record_.skipped.end());
      Event::log().info("restart guard: content \"" + version.id + "\" has a new version and is shown again");
      changed = true;
    }
    const auto skipped = std::find_if(record_.skipped.begin(), record_.skipped.end(),
                                      [&](const Skip& skip) { return skip.content == version; });
    if (skipped == record_.skipped.end()) {
      kept.push_back(content);
      continue;
    }
    // insert reports whether the version is new to the set, so repeated filtering logs each
    // skipped version once per run.
    if (logged_.insert(version).second) {
      Event::log().error("restart guard: content \"" + version.id + "\" (modified_time \"" + version.modifiedTime +
                         "\") is skipped: the player was " +
                         (skipped->cause == kCauseWatchdog ? "stalled past its watchdog" : "killed twice in a row") +
                         " while it showed; it is shown again once a new version arrives");
    }
  }
  // Only a lifted skip alters the record; ordinary filtering writes nothing to disk.
  if (changed) save();
  return kept;
}

void RestartGuard::showing(Layer layer, const Json& contents) {
  std::vector<Version> shown;
  if (contents.is_array()) {
    for (const Json& content : contents) shown.push_back(versionOf(content));
  }
  // Each layer reports for itself, so its list is replaced alone and the others keep their last
  // report.
  auto& current = layers_[static_cast<size_t>(layer)];
  if (current == shown) return;
  current = std::move(shown);
  std::vector<Version> all;
  for (const auto& onLayer : layers_) {
    for (const Version& content : onLayer) {
      // Layers showing A, B and B, C give A, B, C. Without this test B would be listed twice,
      // nextStart would store two strikes for one kill, and their counts would be added up at the
      // following start.
      if (std::find(all.begin(), all.end(), content) == all.end()) all.push_back(content);
    }
  }
  if (all == record_.showing) return;
  record_.showing = std::move(all);
  // Written before returning, so the file already names these contents should the process die
  // next. The two comparisons above spare the disk when nothing changed.
  save();
}

// Handles a stall while the process is still running. The skip is stored at once and nextStart
// carries it over, so it holds even if this run later ends in order.
void RestartGuard::missedWatchdog() {
  const size_t before = record_.skipped.size();
  for (const Version& content : record_.showing) {
    const bool known = std::any_of(record_.skipped.begin(), record_.skipped.end(),
                                   [&](const Skip& skip) { return skip.content == content; });
    if (!known) record_.skipped.push_back({content, kCauseWatchdog});
  }
  // Everything shown was skipped already, so there is nothing to log or store.
  if (record_.skipped.size() == before) return;
  Event::log().error("restart guard: the screen stalled past its watchdog; what it showed is skipped from the next start");
  save();
}

void RestartGuard::endInOrder() {
  // The watch goes first, so that a slow shutdown is not taken for a stall of the contents.
  stallWatch_.reset();
  record_.endedInOrder = true;
  save();
}

// Gives the same entries as the "skipped" list in the stored record.
Json RestartGuard::skippedJson() const {
  Json list = Json::array();
  for (const Skip& skip : record_.skipped) {
    Json entry = versionJson(skip.content);
    entry["cause"] = skip.cause;
    list.push_back(std::move(entry));
  }
  return list;
}

void RestartGuard::save() {
  // QSaveFile writes to a temporary file and puts it in place on commit, so a kill during the
  // write leaves the previous record whole.
  QSaveFile file(file_);
  const std::string text = toJson(record_).dump();
  if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size())) < 0 ||
      !file.commit()) {
    // A failed write is only logged and the run goes on; the next start then judges by the older
    // record on disk.
    Event::log().warning("restart guard: cannot write " + file_.toStdString() + ": " + file.errorString().toStdString());
  }
}

namespace {

// The render thread of the shown window sleeps in its next frame, as in a hung driver.
void holdRenderThread(unsigned long holdMs) {
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    auto* quick = qobject_cast<QQuickWindow*>(window);
    if (!quick || !quick->isVisible()) continue;
    // The signal comes from the thread that renders. A direct connection sleeps there, where a
    // queued one would block the window's own thread instead; single-shot limits it to one frame.
    QObject::connect(
        quick, &QQuickWindow::beforeRendering, quick, [holdMs] { QThread::msleep(holdMs); },
        static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::SingleShotConnection));
    // Requests a frame, as an idle window might otherwise not render and the hold would not begin.
    quick->update();
    return;
  }
}

}  // namespace

void contentFaultForTest(const Json& contents) {
  // The form is kind:id:delay, with an optional hold time, both in milliseconds.
  // "stall:abc:5000:30000" sleeps for 30 seconds, 5 seconds after content abc is first reported.
  // It is read once per process; unset, it splits into one empty part and the size test below
  // returns.
  static const QStringList fault = qEnvironmentVariable("KORVANTA_TEST_CONTENT_FAULT").split(':');
  static bool done = false;
  if (done || fault.size() < 3) return;
  const std::string id = fault[1].toStdString();
  const bool shown = contents.is_array() && std::any_of(contents.begin(), contents.end(), [&](const Json& content) {
                       return versionOf(content).id == id;
                     });
  if (!shown) return;
  // Set as soon as the fault is scheduled, so showing the content again does not schedule a second
  // one.
  done = true;
  const QString kind = fault[0];
  const unsigned long holdMs = fault.size() > 3 ? fault[3].toULong() : 0;
  // Runs on the calling side's clock, so "stall" blocks that side, while "hold-render" leaves it
  // running and blocks the rendering. "abort" ends the process without endInOrder, as a crash
  // would.
  Side::current().clock().singleShot(fault[2].toLongLong(), [kind, holdMs] {
    if (kind == QLatin1String("abort")) std::abort();
    if (kind == QLatin1String("stall")) QThread::msleep(holdMs);
    if (kind == QLatin1String("hold-render")) holdRenderThread(holdMs);
  });
}

}  // namespace korvanta

#pragma once

#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runtime/json.h"

namespace korvanta {

class StallWatch;

// Keeps a stored content from holding the screen in a restart loop. The player notes in a small
// file which contents are on screen and whether it ended in order. A content during whose
// showing the UI thread missed the watchdog, or that was on screen when the player was killed
// at two starts in a row, is skipped from then on, until a new version of it ("modified_time")
// arrives. The record is replaced atomically; a damaged record skips nothing.
class RestartGuard {
 public:
  // One content, in one version.
  struct Version {
    std::string id;
    std::string modifiedTime;
    bool operator==(const Version&) const = default;
    auto operator<=>(const Version&) const = default;
  };
  struct Strike {
    Version content;
    int count = 0;
    bool operator==(const Strike&) const = default;
  };
  struct Skip {
    Version content;
    std::string cause;  // kCauseWatchdog or kCauseKilled
    bool operator==(const Skip&) const = default;
  };
  // What the file holds: the run that wrote it last.
  struct Record {
    bool endedInOrder = true;
    // The boot the run belonged to: a run of an earlier boot ended with the machine (power, a
    // reboot), not of a kill.
    std::string boot;
    std::vector<Version> showing;
    std::vector<Strike> strikes;  // unorderly ends in a row with the content on screen
    std::vector<Skip> skipped;
    bool operator==(const Record&) const = default;
  };

  static constexpr const char* kFileName = "restart_guard.json";
  static constexpr const char* kCauseWatchdog = "watchdog";
  static constexpr const char* kCauseKilled = "killed";
  static constexpr int kKillsToSkip = 2;
  // The oldest skip is forgotten beyond this: contents that left the schedule stay behind.
  static constexpr size_t kMaxSkipped = 64;
  // The layers whose contents count as on screen.
  enum class Layer { Main, Overlay };

  // Reads the last run's record at `file` (and the stall mark beside it), decides what this
  // start skips, and writes this run's record at once. `stallLimitMs` is the watchdog's limit
  // (0: no stall watch, as in tests that show contents without a player).
  RestartGuard(QString file, int64_t stallLimitMs);
  ~RestartGuard();

  // The record of this start, given the last run's, whether it was stalled when it ended and
  // whether it ended for a cause outside the contents; `boot` is this start's boot.
  static Record nextStart(Record previous, bool stalledAtEnd, bool endedOutsideContents, const std::string& boot);
  static Json toJson(const Record& record);
  // Nothing for a text that is not a record of this shape.
  static std::optional<Record> fromJson(const Json& json);

  // `actives` without the skipped contents. A content met in a new version is no longer
  // skipped; a skipped one is logged once per run.
  Json filter(const Json& actives);
  // The contents `layer` now shows; the record follows at once, before the views are built.
  void showing(Layer layer, const Json& contents);
  // The UI thread stalled for longer than the watchdog allows while these contents showed.
  void missedWatchdog();
  // The orderly end: the next start counts no kill.
  void endInOrder();

  // The process ends now for a cause outside the contents (the display is gone): the next start
  // counts no kill. Async-signal-safe: it only makes a mark file beside the record.
  static void noteEndOutsideContents();

  // [{"id", "modified_time", "cause"}] for the screen's record.
  Json skippedJson() const;
  const Record& record() const { return record_; }

 private:
  void save();
  void skip(const Version& content, const std::string& cause);

  QString file_;
  Record record_;
  std::array<std::vector<Version>, 2> layers_;
  std::set<Version> logged_;
  std::unique_ptr<StallWatch> stallWatch_;
};

// Test hook, "abort:ID:AFTER_MS", "stall:ID:AFTER_MS:FOR_MS" or "hold-render:ID:AFTER_MS:FOR_MS"
// in KORVANTA_TEST_CONTENT_FAULT: AFTER_MS after the content ID comes on screen the process
// aborts, or its UI thread or its render thread sleeps FOR_MS, as a content that kills or
// freezes the player, or a hung graphics driver, would make it.
void contentFaultForTest(const Json& contents);

}  // namespace korvanta

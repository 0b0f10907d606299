#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/json.h"
#include "services/proof_of_play/play_tally.h"
#include "utilities/play_journal/play_journal.h"

namespace korvanta {

class LoggedDevice;
class Timer;

// The service worker's record of what the screen showed. The display sends a PLAY_RECORD when
// a play begins ("phase": "start", "play": its fields and "start") and when it ends ("phase":
// "end", "play": {"id", "end", "duration", "complete"}). An ended play gets the device's
// identity and goes to the journal at once.
//
// Plays that have begun and not ended are kept in a small file beside the journal with the
// time it was written (the heartbeat): rewritten at most once a second when they change and
// every 10 s while any is open. At the next start each play of that file that the journal does
// not hold is recorded with the heartbeat as its end, incomplete: what a crash cut.
class ProofOfPlay {
 public:
  static constexpr std::string_view kOpenName = "plays.open";
  static constexpr int64_t kHeartbeatMs = 10000;
  static constexpr int64_t kFlushMs = 1000;

  // Opens the journal in `directory` and records the plays a crash cut. Fails with
  // BoxStoreError when the journal cannot be used.
  ProofOfPlay(const std::filesystem::path& directory, std::weak_ptr<const LoggedDevice> device);
  ~ProofOfPlay();
  ProofOfPlay(const ProofOfPlay&) = delete;
  ProofOfPlay& operator=(const ProofOfPlay&) = delete;

  // A PLAY_RECORD object. Bad objects are logged and skipped.
  void onPlay(const Json& object);
  // The device settings: "google_analytics" (false records nothing), "play_journal_mb" and
  // "play_journal_records" (the journal's bounds).
  void applySettings(const Json& combined);
  // These records were delivered: counted into the tally and removed from the journal (the open
  // plays are written first, so that a crash afterwards never records a delivered play again).
  void delivered(const std::vector<PlayJournal::Stored>& records);
  // An orderly stop: the plays still open end now, incomplete, and the journal is synced.
  void flush();

  // The DEVICE_INFO "plays" answer for a query {"from", "to"} (ISO 8601, both ends included;
  // default the last 24 h): plays that began within it.
  Json summary(const Json& query) const;

  PlayJournal& journal() { return *journal_; }
  PlayTally& tally() { return tally_; }
  bool enabled() const { return enabled_; }
  size_t openPlays() const { return open_.size(); }

 private:
  void recoverCut();
  void record(Json play);
  void markDirty();
  void writeOpen();
  void armHeartbeat();

  std::filesystem::path directory_;
  std::weak_ptr<const LoggedDevice> device_;
  std::unique_ptr<PlayJournal> journal_;
  PlayTally tally_;
  std::map<std::string, Json> open_;  // by id
  bool enabled_ = true;
  bool dirty_ = false;
  std::shared_ptr<Timer> flushTimer_;
  std::shared_ptr<Timer> heartbeat_;
  int64_t lastWriteMs_ = -kFlushMs;
};

// Milliseconds since 1970 as ISO 8601 UTC with milliseconds ("2026-01-02T03:04:05.678Z").
std::string isoUtcMs(int64_t msSinceEpoch);
// The reverse; none for a text that is not such a time.
std::optional<int64_t> msFromIso(const std::string& text);

}  // namespace korvanta

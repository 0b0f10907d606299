#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "runtime/json.h"

namespace korvanta {

// Counts of plays per content and per source, by the hour their plays began: what a local
// report still knows of records that have been delivered and left the journal. Kept in a file
// of its own (replaced atomically), for kKeepHours.
class PlayTally {
 public:
  static constexpr std::string_view kFileName = "plays.tally";
  static constexpr int64_t kHourMs = 3600000;
  static constexpr int64_t kKeepHours = 24 * 8;

  // One line of a report: what was played, how often and for how long.
  struct Line {
    Json what;  // the identifying members of the record, and its name and type
    uint64_t plays = 0;
    int64_t ms = 0;
  };
  using Lines = std::map<std::string, Line>;

  // Reads the file in `directory` (none or a bad one is an empty tally).
  void load(const std::filesystem::path& directory);
  // Counts records and writes the file.
  void add(const std::vector<Json>& records, int64_t nowMs);

  // Adds to `contents` and `sources` the hours that begin within [fromMs, toMs].
  void collect(int64_t fromMs, int64_t toMs, Lines& contents, Lines& sources) const;

  // Counts one record into `contents` or `sources` (a content's own record or a source's).
  static void count(const Json& record, Lines& contents, Lines& sources);

 private:
  std::filesystem::path path_;
  std::map<int64_t, std::pair<Lines, Lines>> hours_;  // hour start -> contents, sources
};

}  // namespace korvanta

#pragma once

#include <cstdint>
#include <string>

#include "runtime/json.h"

namespace korvanta {

// One play on screen as the service worker records it: PLAY_RECORD "start" when it begins
// (with a new id and its start time) and "end" when it ends (end time, milliseconds shown and
// whether it ran its full time). Ending a play that is not running does nothing.
class PlayRecording {
 public:
  PlayRecording() = default;
  ~PlayRecording() = default;
  PlayRecording(const PlayRecording&) = delete;
  PlayRecording& operator=(const PlayRecording&) = delete;

  // Begins a play with `fields` (content_id, section_id, section_index, source, source_id, type,
  // name); ends a running one first, incomplete.
  void begin(Json fields);
  void end(bool complete);

  bool running() const { return running_; }
  // Milliseconds since the play began (0 when none runs).
  int64_t shownMs() const;

 private:
  std::string id_;
  int64_t startedMs_ = 0;  // on the side's monotonic clock
  int64_t startedWallMs_ = 0;
  bool running_ = false;
};

}  // namespace korvanta

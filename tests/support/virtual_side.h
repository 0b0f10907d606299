#pragma once

#include <memory>
#include <string>
#include <vector>

#include "runtime/clock.h"
#include "runtime/event.h"
#include "runtime/event_sender.h"
#include "runtime/side.h"

namespace korvanta::testing {

// Records what leaves the side, with the virtual time at which it left.
class RecordingSender final : public EventSender {
 public:
  struct Sent {
    EventPtr event;
    int64_t atMs;
  };
  explicit RecordingSender(Clock& clock) : clock_(clock) {}
  void send(const EventPtr& event) override { sent.push_back({event, clock_.elapsedMs()}); }

  std::vector<Sent> ofType(EventType type) const;
  // LOGGING objects sent so far.
  std::vector<Json> logs() const;
  // The messages of the LOGGING objects of `level`.
  std::vector<std::string> messages(LogLevel level) const;
  void clear() { sent.clear(); }

  std::vector<Sent> sent;

 private:
  Clock& clock_;
};

// A side on the test's thread with a virtual clock and a recording EventSender; the
// configuration is empty unless given.
class VirtualSide {
 public:
  explicit VirtualSide(Config config = Config{}, bool withSender = true);

  Side& side() { return scope_.side(); }
  VirtualClock& clock() { return *clock_; }
  RecordingSender& sender() const { return *sender_; }
  void advance(int64_t ms) { clock_->advance(ms); }
  void settle() { clock_->settle(); }

 private:
  std::shared_ptr<VirtualClock> clock_;
  SideScope scope_;
  std::shared_ptr<RecordingSender> sender_;
};

}  // namespace korvanta::testing

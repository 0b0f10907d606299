/*
 * Leaves the installation hooks empty and builds the callback that turns installer messages into
 * log records and, for a starting install, a later START_PLAYER event.
 */
#include "services/korvanta/native_support.h"

#include "runtime/wait.h"
#include "runtime/task.h"

namespace korvanta {

// The desktop platform has no installer to report to us: the listener is not kept.
void NativeSupport::startListening(Listener) {}

void NativeSupport::cancelListening() { listener_ = nullptr; }

void NativeSupport::installApps(const Json&) {}

void NativeSupport::startPlayer() {}

NativeSupport::Listener NativeSupport::installerListener(std::function<int64_t()> promptDuration) {
  return [promptDuration](const std::string& kind, const std::string& message) {
    if (kind == "installer") {
      Event::log().trace(message);
    } else if (kind == "installerFailed") {
      Event::log().warning(message);
    } else if (kind == "installerStarting") {
      // Text and delay go in as coroutine parameters, which live in its frame; lambda captures
      // would be gone once sleepFor suspends it.
      spawn([](std::string message, int64_t delay) -> QCoro::Task<> {
        co_await sleepFor(600);
        Event::log().warning(message);
        Event(EventType::START_PLAYER).send(delay);
      }(message, promptDuration()));
    }
  };
}

}  // namespace korvanta

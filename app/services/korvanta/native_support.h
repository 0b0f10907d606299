#pragma once

#include <functional>
#include <string>

#include "runtime/event.h"

namespace korvanta {

// Hook for platform-specific installation support. Nothing installs applications on this
// platform: the listener is never called and the operations do nothing.
class NativeSupport {
 public:
  // (kind, message): "installer", "installerFailed", "installerStarting".
  using Listener = std::function<void(const std::string& kind, const std::string& message)>;

  void startListening(Listener listener);
  void cancelListening();
  void installApps(const Json& applications);
  void startPlayer();

  bool hasListener() const { return static_cast<bool>(listener_); }

  // The service worker's listener; `promptDuration` gives the delay of START_PLAYER in ms.
  static Listener installerListener(std::function<int64_t()> promptDuration);

 private:
  Listener listener_;
};

}  // namespace korvanta

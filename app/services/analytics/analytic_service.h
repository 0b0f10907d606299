#pragma once

#include "runtime/event.h"

namespace korvanta {

// The UI side's analytics hooks. Plays themselves are recorded by proof of play (the display's
// PlayRecording, kept and delivered by ProofOfPlay on the service worker), which honours the same
// "google_analytics" and "ga_tracking" settings; this platform has no other analytics back end,
// so collection here stays off whatever the device settings say, and every operation does nothing.
class AnalyticService {
 public:
  explicit AnalyticService(bool enabled = false);

  bool enabled() const { return enabled_; }

  // The device setting "google_analytics" changed.
  void setCollectionEnabled(bool enabled);
  // Hooks of the application's life (DEVICE_START, DEVICE_RESUME, DEVICE_STOP).
  void deviceStart();
  void deviceResume();
  void deviceStop();
  // A content's display ended (CONTENT_END of a content with "ga_tracking").
  void contentEnd(const Json& content, int64_t durationMs);

 private:
  bool enabled_;
};

}  // namespace korvanta

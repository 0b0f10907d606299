#pragma once

#include <QCoroTask>
#include <functional>

#include "runtime/event.h"

namespace korvanta {

namespace platform {
class PlatformPlugins;
}

// A background-service host that exchanges events in their JSON form with the application.
class BackgroundServiceHost {
 public:
  virtual ~BackgroundServiceHost() = default;
  // The host's "event" calls; the handler fails with std::invalid_argument for a bad event.
  virtual void onEvent(std::function<void(const Json& arguments)> handler) = 0;
  // The host's "stopService" calls, and the end of its input.
  virtual void onStopService(std::function<void()> handler) = 0;
  // An "event" call to the host, carrying a processed event.
  virtual void sendEvent(const Json& event) = 0;
  virtual void stopSelf() = 0;
};

// The service logic hosted by a background service instead of a worker joined by ports: events
// travel as JSON, and each is passed on only after its handler has finished.
struct KorvantaServiceOs {
  // Entry of a host: makes the platform services reachable on this thread, then runs the logic.
  static void onStart(BackgroundServiceHost& host, platform::PlatformPlugins* plugins);
  static QCoro::Task<> inBackground(BackgroundServiceHost& host);
  // The host's "stopService": the service is disposed (ServiceStop; its ISOLATE_DISPOSE is not
  // passed to the host), then the host is asked to stop.
  static QCoro::Task<> stop(BackgroundServiceHost& host);
};

}  // namespace korvanta

#include "services/korvanta/connection_reactions.h"

#include "services/device.h"
#include "runtime/task.h"
#include "utilities/http_service/connection_status_singleton.h"

namespace korvanta {

void reactToConnectionEvents(const EventPtr& event) {
  switch (event->type()) {
    case EventType::ISOLATE_READY: {
      auto monitor = ConnectionStatusSingleton::instance();
      // Known only where the service logic runs on the same side (the headless host).
      monitor->setActiveHost([] { return Device::activeHost().value_or(""); });
      monitor->listen([](const Json& change) { Event(EventType::NETWORK_CONNECTION, change).send(); });
      monitor->initialize();
      break;
    }
    case EventType::CHECK_CONNECTION:
      spawn(ConnectionStatusSingleton::instance()->checkConnection());
      break;
    default:
      break;
  }
}

}  // namespace korvanta

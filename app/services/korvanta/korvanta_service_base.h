#pragma once

#include <QCoroTask>
#include <functional>

#include "runtime/event.h"

namespace korvanta {

using EventListener = std::function<void(const EventPtr&)>;

// The service facade as the UI side finds it in its service locator.
class KorvantaService {
 public:
  virtual ~KorvantaService() = default;

  // Sets up the service worker and the ports; runs once, a second call returns at once.
  virtual QCoro::Task<KorvantaService*> initialise() = 0;
  // `listener` receives every event that reaches the UI side from now on.
  virtual void listenEvent(EventListener listener) = 0;

  // Hooks for DEVICE_PAUSE, START_SERVICE and RESTART_SERVICE; nothing to do on a desktop.
  virtual void devicePaused() {}
  virtual void startService() {}
  virtual void restartService() {}
};

}  // namespace korvanta

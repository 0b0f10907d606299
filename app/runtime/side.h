#pragma once

#include <map>
#include <memory>
#include <typeindex>
#include <typeinfo>

#include "runtime/clock.h"
#include "runtime/constants/enums.h"
#include "runtime/logger.h"
#include "runtime/service_locator.h"
#include "runtime/config.h"

namespace korvanta {

namespace platform {
class PlatformPlugins;
}

// Everything a side (the UI side or the service worker) owns for itself: its service locator,
// pending delayed sends, logger, clock and deployment settings. Reached through a thread-local
// pointer; nothing of it is shared with the other side.
class Side {
 public:
  Side(std::shared_ptr<Clock> clock, Config config);
  ~Side();
  Side(const Side&) = delete;
  Side& operator=(const Side&) = delete;

  // The side of the calling thread. A thread that has none gets one with a real clock and the
  // configuration file's settings.
  static Side& current();
  static bool hasCurrent();

  ServiceLocator& locator() { return locator_; }
  Clock& clock() { return *clock_; }
  const Config& config() const { return config_; }
  std::map<EventType, std::shared_ptr<Timer>>& pendingEvent() { return pendingEvent_; }
  // Created on first use, with the LOGGING converter as its first listener.
  Logger& logger();

  // The platform services of the host (null until a host hands them over).
  platform::PlatformPlugins* platform() const { return platform_; }
  void setPlatform(platform::PlatformPlugins* plugins) { platform_ = plugins; }

  // A value of type T that belongs to this side: made (default) on first use, kept as long as
  // the side. For data a side keeps for itself that is not a service.
  template <class T>
  T& local() {
    std::shared_ptr<void>& slot = locals_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

 private:
  friend class SideScope;
  std::shared_ptr<Clock> clock_;
  Config config_;
  ServiceLocator locator_;
  std::map<EventType, std::shared_ptr<Timer>> pendingEvent_;
  std::unique_ptr<Logger> logger_;
  platform::PlatformPlugins* platform_ = nullptr;
  std::map<std::type_index, std::shared_ptr<void>> locals_;
};

// The service of type T registered on the calling thread's side; fails when there is none.
template <class T>
std::shared_ptr<T> service() {
  return Side::current().locator().get<T>();
}

// Installs a side on the calling thread for the scope's lifetime (the previous one comes back
// after it).
class SideScope {
 public:
  explicit SideScope(std::shared_ptr<Clock> clock, Config config = Config::load());
  ~SideScope();
  SideScope(const SideScope&) = delete;
  SideScope& operator=(const SideScope&) = delete;
  Side& side() { return *side_; }

 private:
  std::unique_ptr<Side> side_;
  Side* previous_;
};

}  // namespace korvanta

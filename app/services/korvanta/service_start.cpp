#include "services/korvanta/service_start.h"

#include <stdexcept>

#include "services/event.h"
#include "services/korvanta/native_support.h"
#include "services/side.h"

namespace korvanta {

QCoro::Task<> serviceStart() {
  auto& side = Side::current();
  auto& locator = side.locator();
  // First registration: a repeated start stops here, before anything is built twice.
  auto nativeSupport = std::make_shared<NativeSupport>();
  locator.registerSingleton<NativeSupport>(nativeSupport);

  if (!side.platform()) throw std::runtime_error("no platform services on the service worker");

  Event(EventType::ISOLATE_READY).send();
  nativeSupport->startListening(NativeSupport::installerListener([] { return int64_t{240000}; }));
  co_return;
}

}  // namespace korvanta

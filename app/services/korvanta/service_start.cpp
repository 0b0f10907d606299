#include "services/korvanta/service_start.h"

#include <stdexcept>

#include "services/device.h"
#include "services/event.h"
#include "services/korvanta/app_description.h"
#include "services/korvanta/native_support.h"
#include "services/side.h"
#include "utilities/config.h"
#include "utilities/http_service/http_service.h"
#include "utilities/http_service/providers/client_http_service_provider.h"
#include "utilities/settings_storage/providers/box_settings_storage_provider.h"
#include "utilities/settings_storage/settings_storage.h"

namespace korvanta {

QCoro::Task<> serviceStart() {
  auto& side = Side::current();
  auto& locator = side.locator();
  // First registration: a repeated start stops here, before anything is built twice.
  auto nativeSupport = std::make_shared<NativeSupport>();
  locator.registerSingleton<NativeSupport>(nativeSupport);

  auto* platform = side.platform();
  if (!platform) throw std::runtime_error("no platform services on the service worker");
  Json info = buildAppDescription(*platform);

  auto http = std::make_shared<HttpService>(
      std::make_shared<ClientHttpServiceProvider>(std::make_shared<CancelToken>()));
  locator.registerSingleton<HttpService>(http);

  const std::string appPath = supportDirectory().string();
  auto storage = std::make_shared<SettingsStorageService>(std::make_shared<BoxSettingsStorageProvider>(appPath), appPath);
  locator.registerSingleton<SettingsStorageService>(storage);
  co_await storage->initialize();

  auto device = std::make_shared<Device>(std::move(info));
  locator.registerSingleton<Device>(device);
  co_await device->loadSettings(true);

  Event(EventType::ISOLATE_READY).send();
  nativeSupport->startListening(NativeSupport::installerListener(
      [device] { return device->getInfo<int64_t>("install_prompt_duration", 240000); }));
}

}  // namespace korvanta

/*
 * Builds real services on a test side in order of need: the store is initialized before settings
 * are written, settings are written before the device loads them, and the content manager comes
 * last, once the services registered before it are in the locator.
 */
#include "support/worker_services.h"

#include "notifications/notification.h"
#include "support/run_task.h"
#include "support/virtual_side.h"
#include "utilities/helpers.h"
#include "utilities/http_service/http_service.h"
#include "utilities/http_service/providers/client_http_service_provider.h"
#include "utilities/logging_service/logging_service.h"
#include "utilities/settings_storage/providers/box_settings_storage_provider.h"

namespace korvanta::testing {

WorkerServices::WorkerServices(VirtualSide& side, const Json& deviceSettings, Json appSpec) {
  auto& locator = side.side().locator();
  auto logging = std::make_shared<LoggingService>();
  locator.registerSingleton<LoggingService>(logging);
  const std::string app = folder() + "/app";
  locator.registerSingleton<HttpService>(std::make_shared<HttpService>(std::make_shared<ClientHttpServiceProvider>()));
  files = std::make_shared<FileManager>(FileManager::fromJson(Json{{"app_path", app}, {"tmp_path", folder() + "/tmp"}}));
  files->addReserveFile(join("web", "korvanta.js"));
  files->loadDirectories();
  locator.registerSingleton<FileManager>(files);
  storage = std::make_shared<SettingsStorageService>(std::make_shared<BoxSettingsStorageProvider>(app), app);
  locator.registerSingleton<SettingsStorageService>(storage);
  runTask(storage->initialize());
  Notification::instance();  // made and registered on this side
  if (!deviceSettings.is_null()) runTask(storage->saveMap("device", "settings", deviceSettings));
  device = std::make_shared<Device>(std::move(appSpec));
  locator.registerSingleton<Device>(device);
  logging->setDevice(device);
  // The lambda holds its own reference to the file manager, so the path source does not depend on
  // the lifetime of this object.
  device->setContentPathSource([files = files] { return files->contentPath(); });
  runTask(device->loadSettings(true));
  content = std::make_shared<ContentManager>();
  locator.registerSingleton<ContentManager>(content);
  // Settling has to come before clearing: in the other order, whatever pending startup work still
  // sends would land in the record that the test examines.
  side.settle();
  side.sender().clear();
}

std::string WorkerServices::storedStatus() { return runTask(storage->get("content", "status")); }

}  // namespace korvanta::testing

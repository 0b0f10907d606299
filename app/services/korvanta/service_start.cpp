/*
 * Brings up the service worker's services one after another on the current side and registers them
 * in its locator, where other code finds them. Order matters: logging comes first, files and
 * settings storage come before the device that is given them, and the play record needs the device
 * with its settings loaded. The coroutine waits for the storage and for the device settings, and
 * ISOLATE_READY goes out only once the services are registered. Trouble with the play record or
 * the content folder is logged and passed over, while other exceptions end the start.
 */
#include "services/korvanta/service_start.h"

#include <stdexcept>

#include "notifications/notification.h"
#include "services/content_manager.h"
#include "services/content_scheduler.h"
#include "services/device.h"
#include "services/file_manager.h"
#include "runtime/event.h"
#include "services/korvanta/app_description.h"
#include "services/korvanta/native_support.h"
#include "services/proof_of_play/play_delivery.h"
#include "services/proof_of_play/proof_of_play.h"
#include "runtime/side.h"
#include "runtime/task.h"
#include "utilities/console_log.h"
#include "utilities/helpers.h"
#include "utilities/http_service/http_service.h"
#include "utilities/logging_service/logging_service.h"
#include "utilities/http_service/providers/client_http_service_provider.h"
#include "utilities/settings_storage/providers/box_settings_storage_provider.h"
#include "utilities/settings_storage/settings_storage.h"

namespace korvanta {

namespace {

// The record of plays lives in the support directory; without it the player still plays.
void startProofOfPlay(const std::string& appPath, const std::shared_ptr<Device>& device) {
  auto& locator = Side::current().locator();
  std::shared_ptr<ProofOfPlay> plays;
  try {
    plays = std::make_shared<ProofOfPlay>(std::filesystem::path(appPath) / "plays", device);
  } catch (const std::exception& failure) {
    Event::log().error(std::string("Plays are not recorded: ") + failure.what());
    // Neither ProofOfPlay nor PlayDelivery is registered on this path, so code that looks them up
    // must cope with their absence.
    return;
  }
  plays->applySettings(device->combinedSettings());
  locator.registerSingleton<ProofOfPlay>(plays);
  auto logging = locator.get<LoggingService>();
  // The lambda holds the logging service itself, so a write started by the delivery cannot outlive
  // it.
  auto delivery = std::make_shared<PlayDelivery>(
      plays, [logging](QByteArray body) { return logging->writeBatch(std::move(body)); });
  locator.registerSingleton<PlayDelivery>(delivery);
  delivery->start();
}

}  // namespace

QCoro::Task<> serviceStart() {
  auto& side = Side::current();
  auto& locator = side.locator();
  // A repeated start stops here, before anything is built twice.
  if (locator.isRegistered<LoggingService>()) {
    throw std::logic_error("Service start skipped: the service has started already");
  }
  // Its presence is the mark that the check above looks for. It stays registered if a later step
  // throws, so a start that failed partway cannot be repeated on the same side either.
  locator.registerSingleton<LoggingService>(std::make_shared<LoggingService>());
  auto nativeSupport = std::make_shared<NativeSupport>();
  locator.registerSingleton<NativeSupport>(nativeSupport);

  auto* platform = side.platform();
  if (!platform) throw std::runtime_error("no platform services on the service worker");
  Json directories = Json::object();
  FileManager::loadSystemDirectories(directories);
  auto fileManager = std::make_shared<FileManager>(FileManager::fromJson(directories));
  fileManager->addReserveFile(join("web", "korvanta.js"));
  // The directories are moved away here, so FileManager::fromJson has to read them first.
  Json info = buildAppDescription(*platform, std::move(directories));
  ContentScheduler::installDeviceClockProvider();

  auto http = std::make_shared<HttpService>(
      std::make_shared<ClientHttpServiceProvider>(std::make_shared<CancelToken>()));
  locator.registerSingleton<HttpService>(http);

  locator.registerSingleton<FileManager>(fileManager);

  const std::string appPath = fileManager->appPath();
  auto storage = std::make_shared<SettingsStorageService>(std::make_shared<BoxSettingsStorageProvider>(appPath), appPath);
  locator.registerSingleton<SettingsStorageService>(storage);
  co_await storage->initialize();
  Notification::instance();  // made and registered on this side

  auto device = std::make_shared<Device>(std::move(info));
  locator.registerSingleton<Device>(device);
  locator.get<LoggingService>()->setDevice(device);
  // The path is asked for at each call instead of being copied, so a change made by the storage
  // path step below is seen.
  device->setContentPathSource([fileManager] { return fileManager->contentPath(); });
  co_await device->loadSettings(true);
  const std::string deviceId = device->getInfo<std::string>("device_id", "");
  writeConsoleNotice("device serialNumber " + device->getInfo<std::string>("serial_number", "(none: no machine id)") +
                     ", device id " + (deviceId.empty() ? "not known yet (the first check-in gives it)" : deviceId));
  startProofOfPlay(appPath, device);

  // A storage path that cannot be used keeps the content in the support directory, and a
  // content folder that cannot be made stops no start: the server can still reach the player
  // and correct the setting.
  if (!fileManager->useStoragePath(device->combinedSettings())) {
    try {
      fileManager->loadDirectories();
    } catch (const std::exception& failure) {
      Event::log().error("Content folder " + fileManager->contentPath() + " cannot be used: " + failure.what());
    }
  }

  auto contentManager = std::make_shared<ContentManager>();
  // The resume is not awaited, so ISOLATE_READY does not wait for it to finish. QCoro tasks run
  // eagerly: its first part, up to its first wait, runs before ContentManager is in the locator.
  spawn(contentManager->checkLastStatusAndResume());
  locator.registerSingleton<ContentManager>(contentManager);

  Event(EventType::ISOLATE_READY).send();
  // The delay is passed as a function, so the listener reads the setting when an installerStarting
  // message comes, not now. Without a setting it is 240000 ms, four minutes.
  nativeSupport->startListening(NativeSupport::installerListener(
      [device] { return device->getInfo<int64_t>("install_prompt_duration", 240000); }));
}

}  // namespace korvanta

#include "services/korvanta/event_dispatcher.h"

#include "host/platform/platform_plugins.h"
#include "services/korvanta/native_support.h"
#include "services/korvanta/service_start.h"
#include "services/side.h"
#include "services/task.h"
#include "utilities/console_log.h"

namespace korvanta {
namespace {

void sendStatus(int status, bool onlyHigher, int64_t delay = 0) {
  Json object = Json::object();
  object["status"] = status;
  if (onlyHigher) object["onlyHigher"] = true;
  Event(EventType::NOTIFICATION_STATUS, object).send(delay);
}

std::shared_ptr<NativeSupport> nativeSupport() { return Side::current().locator().get<NativeSupport>(); }

QCoro::Task<> handle(EventPtr event) {
  auto& log = Event::log();
  switch (event->type()) {
    case EventType::ISOLATE_START:
      co_await serviceStart();
      break;

    case EventType::ISOLATE_READY:
      log.trace("Service ready");
      Event(EventType::REQUEST_SERVER).send(500);
      Event(EventType::NOTIFICATION_STATUS).send(10000);
      Event(EventType::PLAYER_STATUS).send(11000);
      break;

    case EventType::ISOLATE_DISPOSE:
      log.warning("Service Stopped");
      nativeSupport()->cancelListening();
      break;

    case EventType::DEVICE_START:
      log.trace("Device start");
      sendStatus(4, true, 500);
      break;

    case EventType::DEVICE_STOP:
      sendStatus(1, false);
      log.warning("Device stop");
      break;

    case EventType::DEVICE_RESUME:
      sendStatus(4, true, 500);
      log.trace("Device resume");
      break;

    case EventType::DEVICE_PAUSE:
      sendStatus(1, false);
      log.warning("Device pause");
      break;

    case EventType::LOGGING:
      writeConsoleLog(event->object);
      break;

    case EventType::RESTART_APP: {
      log.warning("Restart App");
      auto* platform = Side::current().platform();
      if (!platform) throw std::runtime_error("no platform services to restart the application");
      platform->restartApplication();
      break;
    }

    case EventType::RESTART_PLAYER:
      Event(EventType::STOP_PLAYER).send();
      Event(EventType::START_PLAYER).send(2000);
      break;

    case EventType::INSTALL_APP:
      if (event->object.is_array()) nativeSupport()->installApps(event->object);
      break;

    case EventType::START_PLAYER:
      nativeSupport()->startPlayer();
      break;

    // Nothing for the worker to do; they reach the UI side all the same.
    case EventType::TEST_EVENT:
    case EventType::TOAST:
    case EventType::CONTENT_VIEW:
    case EventType::CONTENT_END:
    case EventType::DOWNLOAD_PROGRESS:
    case EventType::DOWNLOAD_INTERRUPTED:
    case EventType::CHECK_CONNECTION:
    case EventType::NOTIFICATION_STATUS:
    case EventType::NOTIFICATION_CONNECTED:
    case EventType::NOTIFICATION_RESPONSE:
    case EventType::SHOW_INFO:
    case EventType::HIDE_INFO:
    case EventType::DEVICE_UI_UPDATE:
    case EventType::STOP_PLAYER:
    case EventType::START_SERVICE:
    case EventType::RESTART_SERVICE:
    case EventType::SCREENSHOT:
    case EventType::PLAYER_STATUS:
    case EventType::ACTIVE_CONTENTS:
    case EventType::MOVE_ASSET:
      break;

    default:
      break;
  }
  co_return;
}

}  // namespace

QCoro::Task<> eventInIsolate(EventPtr event) {
  if (event->hadProcessed) co_return;
  event->processed();
  try {
    co_await handle(event);
  } catch (...) {
    logFailure(std::current_exception());
  }
}

}  // namespace korvanta

#include "services/korvanta/event_dispatcher.h"

#include "notifications/notification.h"
#include "platform/platform_plugins.h"
#include "services/content_manager.h"
#include "services/content_scheduler.h"
#include "services/device.h"
#include "services/korvanta/content_handlers.h"
#include "services/korvanta/native_support.h"
#include "services/korvanta/service_start.h"
#include "services/proof_of_play/play_delivery.h"
#include "services/proof_of_play/proof_of_play.h"
#include "runtime/side.h"
#include "runtime/task.h"
#include "utilities/console_log.h"
#include "utilities/http_service/connection_status_singleton.h"
#include "utilities/logging_service/logging_service.h"

namespace korvanta {
namespace {

// onlyHigher is written only when true, so a receiver must treat a missing key as false.
void sendStatus(int status, bool onlyHigher, int64_t delay = 0) {
  Json object = Json::object();
  object["status"] = status;
  if (onlyHigher) object["onlyHigher"] = true;
  Event(EventType::NOTIFICATION_STATUS, object).send(delay);
}

using content_handlers::changed;

QCoro::Task<> onDeviceChanged(const Json& object) {
  if (changed(object, "check_in_interval", JsonKind::integer, 0)) {
    Event(EventType::CHECK_IN).send(service<Device>()->nextCheckInDelay());
  }
  if (changed(object, "server_ver", JsonKind::string, "")) spawn(service<Device>()->requestServerSettings(true));
  if (changed(object, "endpoints", JsonKind::list, Json::array())) {
    service<Device>()->setCheckInServer(std::nullopt);
    Event::log().warning("change endpoints: " +
                         service<Device>()->getInfo("endpoints", JsonKind::list, Json::array()).dump());
    Event(EventType::CHECK_IN).send(10000);
  }
  co_await content_handlers::onDeviceChanged(object);
}

QCoro::Task<> onDeviceLoaded(const Json& object) {
  // The start named the stored id already; a new one is named when a check-in brings it.
  const std::string deviceId = Device::infoFromEvent(object, "device_id", JsonKind::string, "").get<std::string>();
  if (!MapExtGetObject::get<bool>(object, "initial", false) && !deviceId.empty() &&
      changed(object, "device_id", JsonKind::string, "")) {
    writeConsoleNotice("device id " + deviceId);
  }
  co_await content_handlers::onStoragePath(object);
  const auto remoteLogging = [&] {
    return Device::infoFromEvent(object, "remote_logging", JsonKind::map, Json::object());
  };
  if (changed(object, "remote_logging", JsonKind::map, Json::object())) {
    spawn(service<LoggingService>()->initialise(remoteLogging()));
  }
  if (changed(object, "install_apps", JsonKind::list, Json::array())) {
    Event(EventType::INSTALL_APP, Device::infoFromEvent(object, "install_apps", JsonKind::list, Json::array()))
        .send(1000);
  }
  if (changed(object, "notification", JsonKind::map, Json::object())) {
    spawn(service<Notification>()->loadDeviceChanges(
        Device::infoFromEvent(object, "notification", JsonKind::map, Json::object())));
  }
  ContentScheduler::updateDiffFromCurrent(
      Device::infoFromEvent(object, "device_time", JsonKind::string, "").get<std::string>(),
      Device::infoFromEvent(object, "device_current", JsonKind::string, "").get<std::string>());
  if (changed(object, "cloud_logging", JsonKind::boolean, true)) {
    spawn(service<LoggingService>()->initialise(remoteLogging()));
  }
  if (auto plays = Side::current().locator().find<ProofOfPlay>()) plays->applySettings(service<Device>()->combinedSettings());
}

void onPlayRecord(const Json& object) {
  auto& locator = Side::current().locator();
  auto plays = locator.find<ProofOfPlay>();
  if (!plays) return;
  plays->onPlay(object);
  if (auto delivery = locator.find<PlayDelivery>()) delivery->nudge();
}

void onNetworkConnection(const Json& object) {
  const bool connected = MapExtGetObject::get<bool>(object, "connected", false);
  // The worker's monitor checks nothing itself: it keeps the last reported state.
  ConnectionStatusSingleton::instance()->setConnected(connected);
  if (connected) {
    spawn(service<LoggingService>()->initialise(
        service<Device>()->getInfo("remote_logging", JsonKind::map, Json::object())));
  }
  // Comes after setConnected, because the download handler asks that same monitor whether it may
  // start.
  content_handlers::onConnection(connected);
  // The type matters only to the log record, so it is checked after the connection change has
  // taken effect. A bad type costs the record, not the reaction. The is_object test is needed
  // because value() throws on anything but a map.
  const Json type = object.is_object() ? object.value("type", Json()) : Json();
  if (!type.is_number_integer()) throw std::invalid_argument("NETWORK_CONNECTION without an integer \"type\"");
  const auto index = type.get<int64_t>();
  // Checked while still signed: cast to size_t first, -1 would turn into a huge index.
  if (index < 0 || index >= static_cast<int64_t>(kConnectivityNames.size())) {
    throw std::invalid_argument("NETWORK_CONNECTION with an unknown type " + type.dump());
  }
  Event(EventType::LOGGING,
        Json{{"level", connected ? 4 : 5},
             {"message", std::string("Connection ") + (connected ? "Online" : "Offline")},
             {"payload", {{"type", std::string(kConnectivityNames[static_cast<size_t>(index)])}}}})
      .send();
}

// A plain-text broker password never leaves the player in a reply.
// Left out of a plain "setting" answer unless the query names its own exclusions.
const Json kHiddenSettings = Json::array({"remote_logging", "notification", "install_apps"});

// Works in place on the caller's data. A password marked as encrypted is passed on as it is;
// without the mark it counts as plain text and is replaced by stars.
void hideSecrets(Json& data) {
  if (!data.is_object()) return;
  auto notification = data.find("notification");
  if (notification == data.end() || !notification->is_object()) return;
  auto password = notification->find("password");
  if (password != notification->end() && !MapExtGetObject::get<bool>(*notification, "encrypted", false)) {
    *password = "***";
  }
}

QCoro::Task<> onDeviceInfo(EventPtr event) {
  if (!event->response.is_object()) co_return;
  const Json& object = event->object;
  const std::string type = deviceInfoType(object);
  if (type == kScreenInfoType) co_return;
  const Json excludes = object.is_object() ? MapExtGetObject::getList(object, "excludes") : Json::array();
  const Json& excluded = type == "setting" && !(object.is_object() && object.contains("excludes"))
                            ? kHiddenSettings
                            : excludes;

  Json data;
  if (type == "plays") {
    if (auto plays = Side::current().locator().find<ProofOfPlay>()) data = plays->summary(object);
  } else if (type == "setting" || type == "setting_all") {
    data = service<Device>()->combinedSettings();
  } else if (type == "post") {
    data = service<Device>()->getPostData();
  } else if (type == "specs") {
    data = service<Device>()->appSpec();
  } else if (type == "server") {
    data = service<Device>()->serverSettings();
  } else {
    Json contentData;
    const bool known = co_await content_handlers::infoData(type, contentData);
    if (known) data = std::move(contentData);
  }
  if (data.is_object()) {
    for (const auto& key : excluded) {
      if (key.is_string()) data.erase(key.get<std::string>());
    }
  }
  hideSecrets(data);
  Json response = event->response;
  response["type"] = type;
  response["data"] = std::move(data);
  Event(EventType::NOTIFICATION_RESPONSE, std::move(response)).send();
}

void onClear(const Json& object) {
  std::string type = "contents";
  if (object.is_string()) {
    type = object.get<std::string>();
  } else if (object.is_object()) {
    type = MapExtGetObject::get<std::string>(object, "type", "setting");
  }
  content_handlers::onClear(type);
  // "settings" passes through the content handler without effect and is dealt with here; "all"
  // takes both ways.
  if (type == "all" || type == "settings") spawn(service<Device>()->clearAll());
}

}  // namespace

// A text is the type itself, a map names it under "type", and an event with neither asks for
// "setting". It stands outside the unnamed namespace because the header makes it available to
// other code.
std::string deviceInfoType(const Json& object) {
  if (object.is_string()) return object.get<std::string>();
  if (object.is_object()) return MapExtGetObject::get<std::string>(object, "type", "setting");
  return "setting";
}

namespace {

// Every check-in, whatever asked for it, arms the next one: a command's or a reconnection's
// check-in replaces the pending one instead of adding a second cadence. A failed check-in
// arms it too, so that a server that was away is asked again.
QCoro::Task<> checkInAndRearm() {
  auto device = service<Device>();
  std::exception_ptr failure;
  try {
    co_await device->checkInToServer();
  } catch (...) {
    failure = std::current_exception();
  }
  Event(EventType::CHECK_IN).send(device->nextCheckInDelay());
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> handle(EventPtr event) {
  auto& log = Event::log();
  switch (event->type()) {
    case EventType::ISOLATE_START:
      co_await serviceStart();
      break;

    case EventType::CHECK_IN:
      spawn(checkInAndRearm());
      break;

    case EventType::REQUEST_SERVER: {
      auto current = service<Device>();
      co_await current->requestServerSettings();
      Event(EventType::CHECK_IN).send(500);
      Event(EventType::REQUEST_SERVER).send(current->intervalSetting("server_interval", 86400000));
      break;
    }

    case EventType::CHANGE_SERVER:
      if (!event->object.is_string()) throw std::invalid_argument("CHANGE_SERVER needs the address as text");
      service<Device>()->setCheckInServer(event->object.get<std::string>());
      break;

    case EventType::DEVICE_CHANGED:
      co_await onDeviceChanged(event->object);
      break;

    case EventType::DEVICE_LOADED:
      co_await onDeviceLoaded(event->object);
      break;

    case EventType::DEVICE_UNCHANGED:
      ContentScheduler::updateDiffFromCurrent(MapExtGetObject::get<std::string>(event->object, "device_time", ""));
      spawn(service<ContentManager>()->resumeDownloading());
      spawn(service<Notification>()->connect());
      break;

    case EventType::PROCESS_NOTIFICATION:
      if (!event->object.is_string()) throw std::invalid_argument("PROCESS_NOTIFICATION needs the message as text");
      Notification::processNotificationPayload(event->object.get<std::string>());
      break;

    case EventType::CONTENT_DOWNLOAD:
      co_await content_handlers::onContentDownload(event->object);
      break;

    case EventType::CONTENT_READY:
      content_handlers::onContentReady(event->object);
      break;

    case EventType::CONTENT_SCHEDULE:
      content_handlers::onContentSchedule(event->object);
      break;

    case EventType::PLAYER_STARTED:
      content_handlers::onPlayerStarted();
      break;

    case EventType::NETWORK_CONNECTION:
      onNetworkConnection(event->object);
      break;

    case EventType::DEVICE_INFO:
      co_await onDeviceInfo(event);
      break;

    case EventType::CLEAR:
      onClear(event->object);
      break;

    case EventType::ISOLATE_READY:
      log.trace("Service ready");
      Event(EventType::REQUEST_SERVER).send(500);
      Event(EventType::NOTIFICATION_STATUS).send(10000);
      Event(EventType::PLAYER_STATUS).send(11000);
      break;

    case EventType::ISOLATE_DISPOSE:
      log.warning("Service Stopped");
      ContentScheduler::stopTimer();
      Event(EventType::CHECK_IN).send(-1);  // the cadence ends with the service
      service<Notification>()->disconnect();
      service<NativeSupport>()->cancelListening();
      if (auto delivery = Side::current().locator().find<PlayDelivery>()) delivery->stop();
      if (auto plays = Side::current().locator().find<ProofOfPlay>()) plays->flush();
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
      // Records that come before the service start have nowhere to go but the console.
      if (auto remote = Side::current().locator().find<LoggingService>()) remote->sendLog(event->object);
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
      if (event->object.is_array()) service<NativeSupport>()->installApps(event->object);
      break;

    case EventType::START_PLAYER:
      service<NativeSupport>()->startPlayer();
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

    case EventType::PLAY_RECORD:
      onPlayRecord(event->object);
      break;
  }
  co_return;
}

}  // namespace

QCoro::Task<> eventInIsolate(EventPtr event) {
  if (event->hadProcessed) co_return;
  // Marked before the first co_await, so the same event delivered again while its handler is
  // suspended is turned away above.
  event->processed();
  try {
    // Looked up with find because events can arrive before the channel is registered. It is
    // spawned, so the handler does not wait for the channel.
    if (auto channel = Side::current().locator().find<Notification>()) spawn(channel->listen(event));
    co_await handle(event);
  } catch (...) {
    // Logged and not thrown on, so one failing event does not keep later ones from being handled.
    logFailure(std::current_exception());
  }
}

}  // namespace korvanta

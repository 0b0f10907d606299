#include "services/korvanta/korvanta_service_internal.h"

#include <stdexcept>
#include <utility>

#include "services/analytics/analytic_service.h"
#include "services/content_manager.h"
#include "services/device.h"
#include "runtime/event_sender.h"
#include "services/file_manager.h"
#include "services/korvanta/asset_copy.h"
#include "services/korvanta/connection_reactions.h"
#include "services/korvanta/service_stop.h"
#include "runtime/side.h"
#include "runtime/task.h"
#include "runtime/wait.h"
#include "utilities/map_json_helper.h"

namespace korvanta {

// The port's receiver object is made on the constructing thread, so deliver() and the listeners
// run there, and only while that thread's event loop turns.
KorvantaServiceInternal::KorvantaServiceInternal(platform::PlatformPlugins* token,
                                                 ServiceWorker::ClockFactory workerClock)
    : token_(token),
      receivePort_([this](PortMessage&& message) { deliver(std::move(message)); }),
      worker_(std::move(workerClock)) {}

// The worker is joined while the port and the listeners still exist. After an earlier shutdown()
// this does nothing, because a stopped worker has no thread.
KorvantaServiceInternal::~KorvantaServiceInternal() { shutdown(); }

void KorvantaServiceInternal::shutdown() { worker_.stop(); }

// The disposal must run on the worker's loop, since it finds its services through Side::current();
// the calling thread blocks meanwhile. A `timeoutMs` below ServiceStop::kStopWaitMs (3000) can cut
// the broker's goodbye short.
void KorvantaServiceInternal::stopInOrder(int timeoutMs) {
  worker_.stopAfter([] { return ServiceStop::dispose(); }, timeoutMs);
}

void KorvantaServiceInternal::deliver(PortMessage&& message) {
  if (awaitingFirst_) {
    // Cleared at once, so exactly one message is diverted to the handshake; the next one already
    // goes to the listeners.
    awaitingFirst_ = false;
    firstMessage_ = std::move(message);
    firstArrived_.notify();
    return;
  }
  auto* event = std::get_if<Event>(&message);
  if (!event) return;  // only events reach the listeners
  // One object is shared by the whole round, so a change that one listener makes to the event is
  // seen by those after it.
  auto shared = std::make_shared<Event>(std::move(*event));
  const auto listeners = broadcast_;  // a listener may subscribe another
  for (const auto& listener : listeners) listener(shared);
}

void KorvantaServiceInternal::listenEvent(EventListener listener) { broadcast_.push_back(std::move(listener)); }

// The flag is set before the first wait, so a second caller gets the facade at once, even while
// the first is still waiting for the handshake.
QCoro::Task<KorvantaService*> KorvantaServiceInternal::initialise() {
  if (initialised_) co_return this;
  initialised_ = true;
  if (!token_) throw std::runtime_error("no platform-call token on the UI side");

  // Armed before the worker starts: without the flag, deliver() would drop the worker's port as a
  // non-event and the wait below would never end.
  awaitingFirst_ = true;
  auto firstArrived = waitForSignal(&firstArrived_, &Notifier::notified);
  spawn(mainUISetup());
  worker_.start(KorvantaIsolateData{token_, receivePort_.sendPort()});

  co_await firstArrived;
  PortMessage first = std::move(*std::exchange(firstMessage_, std::nullopt));
  auto* port = std::get_if<SendPort>(&first);
  if (!port) throw std::runtime_error("the service worker's first message is not its port");
  workerPort_ = *port;

  // Sending from this side becomes possible only here, because the sender needs the port that the
  // handshake brought.
  Side::current().locator().registerSingleton<EventSender>(std::make_shared<EventSenderPort>(*workerPort_));
  listenEvent([this](const EventPtr& event) {
    runInMainApp(event);
    monitorEventForIsolate(event);
  });
  co_await initialService();
  // Sent last, so that the worker's answers find both the listener above and the analytics service
  // that monitorEventForIsolate() asks for.
  Event(EventType::ISOLATE_START, Json::object()).send();
  co_return this;
}

// Has no wait inside, and a task starts when made, so the file manager is registered before
// initialise() goes on to start the worker.
QCoro::Task<> KorvantaServiceInternal::mainUISetup() {
  Json directories = Json::object();
  FileManager::loadSystemDirectories(directories);
  Side::current().locator().registerSingleton<FileManager>(
      std::make_shared<FileManager>(FileManager::fromJson(directories)));
  co_return;
}

QCoro::Task<> KorvantaServiceInternal::initialService() {
  Side::current().locator().registerSingleton<AnalyticService>(std::make_shared<AnalyticService>(false));
  co_return;
}

void KorvantaServiceInternal::runInMainApp(const EventPtr& event) {
  const auto type = event->type();
  if (type == EventType::DEVICE_LOADED || type == EventType::DEVICE_UI_UPDATE) {
    // The UI finds downloaded files where the worker puts them, and only there.
    if (auto files = Side::current().locator().find<FileManager>()) {
      files->followStoragePath(MapExtGetObject::getMap(event->object, "settings"));
    }
    return;
  }
  // In the background-service variant there is no UI side, and the stream listener there makes
  // this copy itself.
  if (type == EventType::MOVE_ASSET) copyAsset(event->object);
}

void KorvantaServiceInternal::monitorEventForIsolate(const EventPtr& event) {
  reactToConnectionEvents(event);
  switch (event->type()) {
    case EventType::CONTENT_VIEW: {
      const Json content = MapExtGetObject::getMap(event->object, "content");
      // Logged half a second late, so a content ending at once logs its end first.
      spawn([](Json content) -> QCoro::Task<> {
        // `content` is a parameter rather than a capture because the coroutine outlives the lambda
        // object that started it.
        co_await sleepFor(500);
        Json summary = Json::object();
        for (const char* key : {"id", "name", "duration"}) {
          summary[key] = MapExtGetObject::get<std::string>(content, key, "");
        }
        Event(EventType::LOGGING, Json{{"level", 2}, {"message", "Content view"},
                                       {"payload", Json{{"content", summary}}}})
            .send();
      }(content));
      break;
    }
    case EventType::CONTENT_END: {
      const Json content = MapExtGetObject::getMap(event->object, "content");
      Json summary = Json::object();
      for (const char* key : {"id", "name"}) summary[key] = MapExtGetObject::get<std::string>(content, key, "");
      // The played time stands where the view entry has the planned duration.
      summary["duration"] = MapExtGetObject::get<int64_t>(event->object, "timer", 0);
      // Content without a `ga_tracking` setting counts as tracked. Analytics gets the same number
      // as the log entry: a `timer` of 12 gives 12 in both, a missing one 0.
      if (ContentManager::setting<bool>(content, "ga_tracking", true)) {
        service<AnalyticService>()->contentEnd(content, summary["duration"].get<int64_t>());
      }
      Event(EventType::LOGGING,
            Json{{"level", 2}, {"message", "Content end"}, {"payload", Json{{"content", summary}}}})
          .send();
      break;
    }
    case EventType::DEVICE_LOADED:
      if (Device::hasChange(event->object, "google_analytics", JsonKind::boolean, true)) {
        service<AnalyticService>()->setCollectionEnabled(
            Device::infoFromEvent(event->object, "google_analytics", JsonKind::boolean, true).get<bool>());
      }
      break;
    case EventType::DEVICE_START:
      service<AnalyticService>()->deviceStart();
      break;
    case EventType::DEVICE_RESUME:
      service<AnalyticService>()->deviceResume();
      break;
    case EventType::DEVICE_STOP:
      // The coroutine holds its own reference, so the analytics service stays alive through the
      // half second even if the locator lets go of it.
      spawn([](std::shared_ptr<AnalyticService> analytics) -> QCoro::Task<> {
        co_await sleepFor(500);
        analytics->deviceStop();
      }(service<AnalyticService>()));
      break;
    case EventType::DEVICE_PAUSE:
      spawn([](KorvantaService* facade) -> QCoro::Task<> {
        co_await sleepFor(500);
        facade->devicePaused();
      }(this));
      break;
    case EventType::START_SERVICE:
    case EventType::RESTART_SERVICE:
      // Asked again a little later, in case the first request came too early for the platform.
      spawn([](KorvantaService* facade, bool restart) -> QCoro::Task<> {
        // Round 0 calls the hook at once and round 1 calls it 5000 ms later, so an override must
        // tolerate being called twice for one event.
        for (int round = 0; round < 2; ++round) {
          if (round) co_await sleepFor(5000);
          restart ? facade->restartService() : facade->startService();
        }
      }(this, event->type() == EventType::RESTART_SERVICE));
      break;
    default:
      break;
  }
}

}  // namespace korvanta

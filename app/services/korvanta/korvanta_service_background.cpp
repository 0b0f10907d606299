#include "services/korvanta/korvanta_service_background.h"

#include "runtime/event_sender.h"
#include "services/korvanta/asset_copy.h"
#include "services/korvanta/connection_reactions.h"
#include "services/korvanta/event_dispatcher.h"
#include "services/korvanta/service_stop.h"
#include "runtime/side.h"
#include "runtime/task.h"

namespace korvanta {

void KorvantaServiceOs::onStart(BackgroundServiceHost& host, platform::PlatformPlugins* plugins) {
  Side::current().setPlatform(plugins);
  spawn(inBackground(host));
}

QCoro::Task<> KorvantaServiceOs::inBackground(BackgroundServiceHost& host) {
  auto stream = std::make_shared<EventStream>();
  Side::current().locator().registerSingleton<EventSender>(std::make_shared<EventSenderStream>(stream));

  host.onStopService([&host, stopping = false]() mutable {
    if (std::exchange(stopping, true)) return;  // asked again while stopping
    spawn(stop(host));
  });
  host.onEvent([](const Json& arguments) { Event::jsonToEvent(arguments).send(); });

  stream->listen([&host](const EventPtr& event) {
    // Each event on its own, without waiting for the work on earlier ones.
    spawn([](BackgroundServiceHost& host, EventPtr event) -> QCoro::Task<> {
      // The copy that a UI side makes for its worker is made here.
      if (event->type() == EventType::MOVE_ASSET) copyAsset(event->object);
      co_await eventInIsolate(event);
      // Written without a copy of the payload, which a content document makes large.
      if (event->hadProcessed) event->lendJson([&host](const Json& form) { host.sendEvent(form); });
      // No UI side here: the connection monitor runs beside the service logic.
      reactToConnectionEvents(event);
    }(host, event));
  });

  // The service start runs directly; its own event is not passed to the host.
  co_await eventInIsolate(std::make_shared<Event>(EventType::ISOLATE_START, Json::object()));
  Event::log().info("[Not-in-cloud] FrontGroundService Started");
}

QCoro::Task<> KorvantaServiceOs::stop(BackgroundServiceHost& host) {
  co_await ServiceStop::dispose();
  host.stopSelf();
}

}  // namespace korvanta

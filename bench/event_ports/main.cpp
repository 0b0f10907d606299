// Measures the event ports between the two sides:
//  - how many LOGGING events per second the service worker hands to the UI side (each one
//    handled by the dispatcher first), and
//  - how late a 10 ms delayed send goes out in real time (median over many sends).
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "host/platform/host_platform.h"
#include "runtime/event_sender.h"
#include "services/korvanta/korvanta_service_internal.h"
#include "runtime/side.h"
#include "runtime/task.h"

using namespace korvanta;
using Steady = std::chrono::steady_clock;

namespace {

// Sleeps in the event loop until an event arrives and tests the condition again only after
// handling it. There is no timeout, so whatever makes the condition true must also wake this
// thread's loop, or the wait never ends.
void runUntil(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

Config quietConfig() {
  Config config;
  config.consoleLogLevel.reset();
  return config;
}

double workerToUiRate(platform::PlatformPlugins& platform, int count) {
  SideScope ui(std::make_shared<RealClock>(), quietConfig());  // a fresh UI side per run
  KorvantaServiceInternal facade(&platform);
  int received = 0;
  facade.listenEvent([&](const EventPtr& event) {
    // The message test keeps LOGGING events from other sources out of the count.
    if (event->type() == EventType::LOGGING && event->object["message"] == "bench") ++received;
  });
  bool ready = false;
  // The facade and flag are parameters, not captures: the lambda object is gone after this
  // statement, while a coroutine's parameters live on in its frame across the co_await.
  spawn([](KorvantaServiceInternal& facade, bool& ready) -> QCoro::Task<> {
    co_await facade.initialise();
    ready = true;
  }(facade, ready));
  runUntil([&] { return ready; });

  // Taken before the post, so the rate covers building and sending the events as well as their
  // delivery.
  const auto start = Steady::now();
  facade.worker().post([count] {
    const Json object = {{"level", 4}, {"message", "bench"}, {"payload", {{"stack", "null"}}}};
    for (int i = 0; i < count; ++i) Event(EventType::LOGGING, object).send();
  });
  runUntil([&] { return received >= count; });
  const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
  facade.shutdown();
  return count / seconds;
}

class TimingSender final : public EventSender {
 public:
  // Notes only the time; the event goes no further.
  void send(const EventPtr&) override { arrived = Steady::now(); }
  Steady::time_point arrived;
};

double medianLatenessMs(int sends) {
  SideScope ui(std::make_shared<RealClock>(), quietConfig());
  auto sender = std::make_shared<TimingSender>();
  Side::current().locator().registerSingleton<EventSender>(sender);
  std::vector<double> lateness;
  for (int i = 0; i < sends; ++i) {
    // The default time point means "not arrived yet". Without this reset, the wait below would
    // return at once with the previous send's time.
    sender->arrived = {};
    const auto sent = Steady::now();
    Event(EventType::TEST_EVENT).send(10);
    runUntil([&] { return sender->arrived != Steady::time_point{}; });
    // The 10.0 must match the delay passed to send: an arrival 11.3 ms after the call counts as
    // 1.3 ms late.
    lateness.push_back(std::chrono::duration<double, std::milli>(sender->arrived - sent).count() - 10.0);
  }
  std::sort(lateness.begin(), lateness.end());
  // Needs at least one send. For 300 sends this is index 150, the upper of the two middle values.
  return lateness[lateness.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int count = argc > 1 ? std::atoi(argv[1]) : 200000;
  platform::HostPlatform platform({argv[0]});

  workerToUiRate(platform, 20000);  // warm-up
  std::vector<double> rates;
  for (int run = 0; run < 3; ++run) rates.push_back(workerToUiRate(platform, count));
  std::sort(rates.begin(), rates.end());
  const double lateness = medianLatenessMs(300);

  // Index 1 is the median only because there are exactly three sorted rates.
  std::printf("worker-to-UI LOGGING events: %.0f events/s (median of 3 runs of %d; goal >= 200000)\n", rates[1],
              count);
  std::printf("10 ms delayed send, median lateness: %.3f ms over 300 sends (goal <= 2 ms)\n", lateness);
  return 0;
}

#include "services/korvanta/event_dispatcher.h"

#include <gtest/gtest.h>

#include "services/korvanta/app_description.h"
#include "services/korvanta/native_support.h"
#include "runtime/task.h"
#include "runtime/wait.h"
#include "support/fake_platform.h"
#include "support/virtual_side.h"

namespace korvanta {
namespace {

using testing::VirtualSide;

// A worker side in virtual time: the dispatcher runs on it, and what it sends is recorded.
class Dispatcher : public ::testing::Test {
 protected:
  Dispatcher() { side.side().setPlatform(&platform); }

  // The event is returned because the dispatcher marks this same shared object, which lets a test
  // look at it afterwards.
  EventPtr dispatch(EventType type, Json object = nullptr) {
    auto event = std::make_shared<Event>(type, std::move(object));
    spawn(eventInIsolate(event));
    side.settle();
    return event;
  }

  // Failures are logged at level 6, so filtering lets a test count them apart from the ordinary
  // logs of the same event.
  std::vector<Json> logsAt(int level) {
    std::vector<Json> result;
    for (const auto& log : side.sender().logs()) {
      if (log["level"] == level) result.push_back(log);
    }
    return result;
  }

  // Declared before the side, which is given a pointer to it. Members are destroyed in reverse
  // order, so the platform outlives the side.
  testing::FakePlatform platform;
  VirtualSide side;
};

TEST_F(Dispatcher, MarksEventsAndLeavesProcessedOnesAlone) {
  auto fresh = dispatch(EventType::TEST_EVENT);
  EXPECT_TRUE(fresh->hadProcessed);

  auto done = std::make_shared<Event>(EventType::ISOLATE_READY);
  done->processed();
  spawn(eventInIsolate(done));
  // ISOLATE_READY sets timers up to 11000 ms, so an empty record after 20000 shows that the marked
  // event set none of them.
  side.advance(20000);
  EXPECT_TRUE(side.sender().sent.empty());
}

TEST_F(Dispatcher, IsolateReadySetsTheThreeTimers) {
  dispatch(EventType::ISOLATE_READY);
  EXPECT_EQ(side.sender().logs().at(0)["message"], "Service ready");
  // With the "Service ready" log gone, the list below holds only what the timers sent.
  side.sender().clear();
  side.advance(11000);
  std::vector<std::pair<EventType, int64_t>> sent;
  for (const auto& item : side.sender().sent) sent.emplace_back(item.event->type(), item.atMs);
  EXPECT_EQ(sent, (std::vector<std::pair<EventType, int64_t>>{{EventType::REQUEST_SERVER, 500},
                                                             {EventType::NOTIFICATION_STATUS, 10000},
                                                             {EventType::PLAYER_STATUS, 11000}}));
  EXPECT_TRUE(side.sender().ofType(EventType::NOTIFICATION_STATUS)[0].event->object.is_null());
}

TEST_F(Dispatcher, ASecondReadyLeavesOnePendingServerRequest) {
  dispatch(EventType::ISOLATE_READY);
  side.advance(200);
  // The first ready set the request for 500. The second, at 200, replaces that timer with one due
  // at 200 + 500 = 700. Were both kept, two requests would have been sent by 1200.
  dispatch(EventType::ISOLATE_READY);
  side.advance(1000);
  const auto requests = side.sender().ofType(EventType::REQUEST_SERVER);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].atMs, 700);
}

TEST_F(Dispatcher, LifecycleEventsReportTheStatus) {
  struct Case {
    EventType type;
    Json status;
    int64_t delay;
    int level;
    const char* message;
  };
  // Starting and resuming report the higher status after half a second, and with onlyHigher set.
  // Stopping and pausing report the lower one at once and without that key.
  const std::vector<Case> cases = {
      {EventType::DEVICE_START, {{"status", 4}, {"onlyHigher", true}}, 500, 2, "Device start"},
      {EventType::DEVICE_RESUME, {{"status", 4}, {"onlyHigher", true}}, 500, 2, "Device resume"},
      {EventType::DEVICE_STOP, {{"status", 1}}, 0, 5, "Device stop"},
      {EventType::DEVICE_PAUSE, {{"status", 1}}, 0, 5, "Device pause"},
  };
  for (const auto& item : cases) {
    side.sender().clear();
    const int64_t start = side.clock().elapsedMs();
    dispatch(item.type);
    side.advance(1000);
    const auto statuses = side.sender().ofType(EventType::NOTIFICATION_STATUS);
    ASSERT_EQ(statuses.size(), 1u) << eventTypeName(item.type);
    EXPECT_EQ(statuses[0].event->object, item.status);
    EXPECT_EQ(statuses[0].atMs - start, item.delay);
    const auto logs = logsAt(item.level);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0]["message"], item.message);
  }
}

TEST_F(Dispatcher, RestartPlayerStopsNowAndStartsTwoSecondsLater) {
  dispatch(EventType::RESTART_PLAYER);
  side.advance(3000);
  std::vector<std::pair<EventType, int64_t>> sent;
  for (const auto& item : side.sender().sent) sent.emplace_back(item.event->type(), item.atMs);
  // The whole record is compared, so this also shows that the restart sends nothing else, not even
  // a log.
  EXPECT_EQ(sent, (std::vector<std::pair<EventType, int64_t>>{{EventType::STOP_PLAYER, 0},
                                                             {EventType::START_PLAYER, 2000}}));
}

TEST_F(Dispatcher, RestartAppAsksThePlatform) {
  dispatch(EventType::RESTART_APP);
  EXPECT_EQ(platform.restarts, 1);
  EXPECT_EQ(logsAt(5).at(0)["message"], "Restart App");
}

TEST_F(Dispatcher, ServiceStartRunsOnce) {
  dispatch(EventType::ISOLATE_START, Json::object());
  EXPECT_TRUE(side.side().locator().isRegistered<NativeSupport>());
  EXPECT_EQ(side.sender().ofType(EventType::ISOLATE_READY).size(), 1u);
  EXPECT_TRUE(logsAt(6).empty());

  // The record is not cleared in between: the count of ISOLATE_READY staying at 1 means that the
  // second start announced nothing.
  dispatch(EventType::ISOLATE_START, Json::object());
  EXPECT_EQ(side.sender().ofType(EventType::ISOLATE_READY).size(), 1u);
  ASSERT_EQ(logsAt(6).size(), 1u);
  EXPECT_EQ(logsAt(6)[0]["message"], "Service start skipped: the service has started already");
}

TEST_F(Dispatcher, HandlerFailureIsLoggedAndOtherEventsGoOn) {
  // No service start yet: the platform hook is not registered.
  dispatch(EventType::START_PLAYER);
  ASSERT_EQ(logsAt(6).size(), 1u);
  EXPECT_EQ(logsAt(6)[0]["message"], "Type korvanta::NativeSupport is not registered");
  dispatch(EventType::DEVICE_STOP);
  EXPECT_EQ(side.sender().ofType(EventType::NOTIFICATION_STATUS).size(), 1u);
}

TEST_F(Dispatcher, FailureOfDetachedWorkIsCaughtAndLogged) {
  // No event is involved: spawn itself catches what leaves the coroutine. The lambda captures
  // nothing because it is a temporary, gone before the sleep ends, and captures would go with it.
  spawn([]() -> QCoro::Task<> {
    co_await sleepFor(300);
    throw std::runtime_error("late failure");
  }());
  side.advance(299);
  EXPECT_TRUE(logsAt(6).empty());
  side.advance(1);
  ASSERT_EQ(logsAt(6).size(), 1u);
  EXPECT_EQ(logsAt(6)[0]["message"], "late failure");
}

TEST_F(Dispatcher, DisposeStopsListeningForInstallers) {
  dispatch(EventType::ISOLATE_START, Json::object());
  dispatch(EventType::ISOLATE_DISPOSE);
  EXPECT_EQ(logsAt(5).at(0)["message"], "Service Stopped");
  // Disposing removes the listener but leaves NativeSupport registered, otherwise this lookup
  // would fail.
  EXPECT_FALSE(side.side().locator().get<NativeSupport>()->hasListener());
}

TEST_F(Dispatcher, InstallAppTakesOnlyAList) {
  dispatch(EventType::ISOLATE_START, Json::object());
  dispatch(EventType::INSTALL_APP, Json::array({"a"}));
  dispatch(EventType::INSTALL_APP, "not a list");
  // The text is passed over without counting as a failure.
  EXPECT_TRUE(logsAt(6).empty());
}

TEST(InstallerListener, ReportsByKind) {
  VirtualSide side;
  auto listener = NativeSupport::installerListener([] { return int64_t{240000}; });
  listener("installer", "progress");
  listener("installerFailed", "broken");
  listener("installerStarting", "starting");
  side.settle();
  auto logs = side.sender().logs();
  // Three calls give two logs at once. The third comes within the next 600 ms, so one of the
  // reports is held back by a timer.
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0]["level"], 2);
  EXPECT_EQ(logs[1], (Json{{"level", 5}, {"message", "broken"}, {"payload", {{"stack", "null"}}}}));
  side.advance(600);
  EXPECT_EQ(side.sender().logs().size(), 3u);
  side.advance(240000);
  const auto starts = side.sender().ofType(EventType::START_PLAYER);
  ASSERT_EQ(starts.size(), 1u);
  // This is 600 + 240000, the last moment reached by the two advances. A shorter second advance
  // would miss the start.
  EXPECT_EQ(starts[0].atMs, 240600);
}

TEST(AppDescription, HoldsThePackageAndTheDeviceRecord) {
  testing::FakePlatform platform;
  platform.device = {{"product", "box"}, {"brand", "acme"}};
  const Json description = buildAppDescription(platform, Json{{"app_path", "/data"}});
  // The entry passed in, app_path, is counted too. Adding or dropping a key in the description
  // changes this number.
  EXPECT_EQ(description.size(), 22u);
  EXPECT_EQ(description.begin().key(), "app_path");
  EXPECT_EQ(description["app_ver"], "1.2.3");
  EXPECT_EQ(description["app_ver_code"], "45");
  // Reading a const Json by key needs the key to exist, so a null here is an entry of its own and
  // not a missing one.
  EXPECT_EQ(description["installer_store"], nullptr);
  EXPECT_EQ(description["platform_desc"], "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(description["product"], "box");
  EXPECT_EQ(description["brand"], "acme");
  EXPECT_EQ(description["serial_number"], nullptr);  // a key the record lacks
}

}  // namespace
}  // namespace korvanta

// The check-in cadence in virtual time, against the development server: every check-in arms
// the next one, whatever asked for it.
#include <gtest/gtest.h>

#include <set>

#include "notifications/notification.h"
#include "services/device.h"
#include "services/korvanta/event_dispatcher.h"
#include "services/korvanta/native_support.h"
#include "runtime/task.h"
#include "support/devserver_process.h"
#include "support/virtual_side.h"
#include "support/wait.h"
#include "support/worker_services.h"

namespace korvanta {
namespace {

constexpr int64_t kInterval = 60000;

Config configFor(const std::string& serverListHost) {
  Config config;
  config.serverListHost = serverListHost;
  config.appSignature = "0123456789ABCDEF0123456789ABCDEF01234567";
  return config;
}

class CheckInCadence : public ::testing::Test {
 protected:
  void SetUp() override {
    server.writeFile("device.json", R"({"device_id": "cadence", "check_in_interval": 60000})");
    ASSERT_TRUE(server.start());
    side = std::make_unique<testing::VirtualSide>(configFor(server.hostAndPort()));
    services = std::make_unique<testing::WorkerServices>(*side);
  }

  bool armed() {
    auto& pending = side->side().pendingEvent();
    auto found = pending.find(EventType::CHECK_IN);
    return found != pending.end() && found->second && found->second->isActive();
  }
  int checkInRequests() { return static_cast<int>(server.requests().filter("POST /check-in/").size()); }

  // Hands a CHECK_IN to the dispatcher, as the worker's port would, and waits (in real time,
  // the server is a real process) until the check-in has ended and armed the next one.
  void checkIn(const EventPtr& event) {
    ASSERT_FALSE(armed());
    spawn(eventInIsolate(event));
    ASSERT_TRUE(testing::waitUntil([&] { return armed(); }, 15000));
  }
  // Moves virtual time to the next CHECK_IN that leaves, and stops there: none leaves before
  // `from` + the interval, one by `from` + 1.1 x the interval.
  testing::RecordingSender::Sent nextCheckIn(int64_t from) {
    side->sender().clear();
    side->advance(from + kInterval - 1 - side->clock().elapsedMs());
    EXPECT_TRUE(side->sender().ofType(EventType::CHECK_IN).empty());
    while (side->sender().ofType(EventType::CHECK_IN).empty() && side->clock().elapsedMs() < from + kInterval * 2) {
      side->advance(1);
    }
    const auto sent = side->sender().ofType(EventType::CHECK_IN);
    EXPECT_EQ(sent.size(), 1u);
    if (sent.empty()) return {std::make_shared<Event>(EventType::CHECK_IN), side->clock().elapsedMs()};
    return sent[0];
  }

  testing::DevServerProcess server;
  std::unique_ptr<testing::VirtualSide> side;
  std::unique_ptr<testing::WorkerServices> services;
};

TEST_F(CheckInCadence, RepeatsAtTheIntervalWithARandomSpreadOfUpToATenth) {
  checkIn(std::make_shared<Event>(EventType::CHECK_IN));
  ASSERT_EQ(checkInRequests(), 1);
  int64_t last = side->clock().elapsedMs();
  std::set<int64_t> spreads;
  for (int period = 1; period <= 6; ++period) {
    const auto sent = nextCheckIn(last);
    EXPECT_GE(sent.atMs - last, kInterval) << period;
    EXPECT_LE(sent.atMs - last, kInterval + kInterval / 10) << period;
    spreads.insert(sent.atMs - last - kInterval);
    last = sent.atMs;
    checkIn(sent.event);
    EXPECT_EQ(checkInRequests(), period + 1);
  }
  // Random, not one fixed offset that a fleet started together would share for ever.
  EXPECT_GT(spreads.size(), 1u);
}

TEST_F(CheckInCadence, ACommandsCheckInReplacesThePendingOneAndFailuresRearm) {
  checkIn(std::make_shared<Event>(EventType::CHECK_IN));
  const int64_t first = side->clock().elapsedMs();

  // A command 20 s later (a command's event leaves 200 ms after it by default): it takes the
  // pending check-in's place.
  side->advance(20000);
  side->sender().clear();
  Notification::processNotificationPayload(R"([{"type":"EVENT","event":"CHECK_IN"}])");
  side->advance(200);
  const auto command = side->sender().ofType(EventType::CHECK_IN);
  ASSERT_EQ(command.size(), 1u);
  EXPECT_EQ(command[0].atMs, first + 20200);
  EXPECT_FALSE(armed());
  checkIn(command[0].event);

  // One cadence, counted from the command's check-in: nothing at the old due time.
  const auto next = nextCheckIn(command[0].atMs);
  EXPECT_GE(next.atMs, first + 20000 + kInterval);
  EXPECT_EQ(checkInRequests(), 2);

  // A check-in the server fails still arms the next one.
  server.setFaults({"fail:/check-in/"});
  checkIn(next.event);
  EXPECT_TRUE(server.requests().last().contains("POST /check-in/ 500"));
  const auto afterFailure = nextCheckIn(next.atMs);
  server.setFaults({});
  checkIn(afterFailure.event);
  EXPECT_TRUE(server.requests().last().contains("POST /check-in/ 200"));
}

TEST_F(CheckInCadence, EndsWithTheService) {
  side->side().locator().registerSingleton<NativeSupport>(std::make_shared<NativeSupport>());
  checkIn(std::make_shared<Event>(EventType::CHECK_IN));
  spawn(eventInIsolate(std::make_shared<Event>(EventType::ISOLATE_DISPOSE)));
  side->settle();
  EXPECT_FALSE(armed());
  side->sender().clear();
  side->advance(2 * kInterval);
  EXPECT_TRUE(side->sender().ofType(EventType::CHECK_IN).empty());
  EXPECT_TRUE(side->sender().messages(LogLevel::error).empty());
}

TEST(CheckInDelay, IsTheIntervalWithItsFloorPlusUpToATenth) {
  struct Case {
    Json interval;  // null: not set
    int64_t base;
  };
  const std::vector<Case> cases = {{nullptr, 180000}, {60000, 60000}, {5000, 10000}, {10000, 10000}};
  for (const auto& item : cases) {
    testing::VirtualSide side;
    Device device;
    Json settings = Json::object();
    if (!item.interval.is_null()) settings["check_in_interval"] = item.interval;
    device.loadEventObject({{"settings", settings}});
    int64_t lowest = item.base * 2;
    int64_t highest = 0;
    for (int draw = 0; draw < 400; ++draw) {
      const int64_t delay = device.nextCheckInDelay();
      lowest = std::min(lowest, delay);
      highest = std::max(highest, delay);
    }
    EXPECT_GE(lowest, item.base) << item.interval;
    EXPECT_LE(highest, item.base + item.base / 10) << item.interval;
    // The draws cover the spread rather than sitting at one end of it.
    EXPECT_LT(lowest, item.base + item.base / 40) << item.interval;
    EXPECT_GT(highest, item.base + item.base / 10 - item.base / 40) << item.interval;
  }
}

}  // namespace
}  // namespace korvanta

#include "runtime/event.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/virtual_side.h"

namespace korvanta {
namespace {

using testing::VirtualSide;

std::vector<int64_t> sendTimes(const VirtualSide& side, EventType type) {
  std::vector<int64_t> times;
  for (const auto& sent : side.sender().ofType(type)) times.push_back(sent.atMs);
  return times;
}

TEST(EventSend, ImmediateSendGoesOutAtOnce) {
  VirtualSide side;
  Event(EventType::CHECK_IN).send();
  EXPECT_EQ(sendTimes(side, EventType::CHECK_IN), std::vector<int64_t>{0});
}

TEST(EventSend, DelayedSendReplacesThePendingOneOfItsType) {
  VirtualSide side;
  Event(EventType::CHECK_IN).send(500);
  side.advance(100);
  Event(EventType::CHECK_IN).send(500);
  side.advance(2000);
  EXPECT_EQ(sendTimes(side, EventType::CHECK_IN), std::vector<int64_t>{600});
}

TEST(EventSend, OtherTypesDoNotReplaceEachOther) {
  VirtualSide side;
  Event(EventType::CHECK_IN).send(300);
  Event(EventType::REQUEST_SERVER).send(200);
  side.advance(1000);
  EXPECT_EQ(sendTimes(side, EventType::CHECK_IN), std::vector<int64_t>{300});
  EXPECT_EQ(sendTimes(side, EventType::REQUEST_SERVER), std::vector<int64_t>{200});
}

TEST(EventSend, NegativeDelayWithdrawsThePendingSend) {
  VirtualSide side;
  Event(EventType::HIDE_INFO).send(-1);  // nothing pending: nothing happens
  EXPECT_TRUE(side.side().pendingEvent().empty());

  Event(EventType::HIDE_INFO).send(500);
  side.advance(100);
  Event(EventType::HIDE_INFO).send(-1);
  side.advance(1000);
  EXPECT_TRUE(sendTimes(side, EventType::HIDE_INFO).empty());
  // The cancelled entry stays until a send of the type clears it.
  EXPECT_EQ(side.side().pendingEvent().count(EventType::HIDE_INFO), 1u);
  Event(EventType::HIDE_INFO).send();
  EXPECT_EQ(side.side().pendingEvent().count(EventType::HIDE_INFO), 0u);
}

TEST(EventSend, ToastsNeitherReplaceNorWithdrawEachOther) {
  VirtualSide side;
  Event(EventType::TOAST, "first").send(300);
  Event(EventType::TOAST, "second").send(200);
  Event(EventType::TOAST).send(-1);
  side.advance(1000);
  const auto toasts = side.sender().ofType(EventType::TOAST);
  ASSERT_EQ(toasts.size(), 2u);
  EXPECT_EQ(toasts[0].event->object, "second");
  EXPECT_EQ(toasts[1].event->object, "first");
  EXPECT_TRUE(side.side().pendingEvent().empty());
}

TEST(EventSend, ImmediateSendOrphansTheDelayedOne) {
  VirtualSide side;
  Event(EventType::CHECK_IN, "delayed").send(500);
  Event(EventType::CHECK_IN, "now").send();
  Event(EventType::CHECK_IN).send(-1);  // can no longer reach the delayed send
  side.advance(1000);
  EXPECT_EQ(sendTimes(side, EventType::CHECK_IN), (std::vector<int64_t>{0, 500}));
}

TEST(EventSend, OrphanedTimerClearsTheEntryOfANewerSend) {
  VirtualSide side;
  Event(EventType::CHECK_IN, "a").send(500);
  Event(EventType::CHECK_IN, "b").send();
  Event(EventType::CHECK_IN, "c").send(1000);  // pending entry for "c"
  side.advance(600);                           // orphaned "a" fires and removes c's entry
  Event(EventType::CHECK_IN).send(-1);         // so this cannot withdraw "c"
  side.advance(1000);
  const auto sent = side.sender().ofType(EventType::CHECK_IN);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].event->object, "a");
  EXPECT_EQ(sent[2].event->object, "c");
  EXPECT_EQ(sent[2].atMs, 1000);
}

TEST(EventSend, LongDelaysTakeNoRealTime) {
  VirtualSide side;
  const auto started = std::chrono::steady_clock::now();
  Event(EventType::REQUEST_SERVER).send(86'400'000);
  side.advance(86'399'999);
  EXPECT_TRUE(sendTimes(side, EventType::REQUEST_SERVER).empty());
  side.advance(1);
  EXPECT_EQ(sendTimes(side, EventType::REQUEST_SERVER), std::vector<int64_t>{86'400'000});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

TEST(EventSend, WithoutASenderEventsAreDroppedSilently) {
  VirtualSide side(Config{}, /*withSender=*/false);
  Event(EventType::CHECK_IN).send();
  Event(EventType::CHECK_IN).send(100);
  Event::log().error("nobody hears this");
  side.advance(200);
  EXPECT_TRUE(side.side().pendingEvent().empty());
}

// A sender that fails for one type, as a broken port would.
class FailingSender final : public EventSender {
 public:
  explicit FailingSender(testing::RecordingSender& record) : record_(record) {}
  void send(const EventPtr& event) override {
    if (event->type() == EventType::CHECK_IN) throw std::runtime_error("port closed");
    record_.send(event);
  }

 private:
  testing::RecordingSender& record_;
};

TEST(EventSend, FailureOfADelayedSendIsLoggedWithTheTypeName) {
  VirtualSide side(Config{}, /*withSender=*/false);
  side.side().locator().registerSingleton<EventSender>(std::make_shared<FailingSender>(side.sender()));
  Event(EventType::CHECK_IN).send(100);
  side.advance(100);
  const auto logs = side.sender().logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["level"], 6);
  EXPECT_EQ(logs[0]["message"], "CHECK_IN :port closed");
}

TEST(EventJson, RoundTripKeepsEveryField) {
  const std::vector<Event> events = [] {
    Event plain(EventType::CHECK_IN);
    Event rich(EventType::DEVICE_INFO, Json{{"type", "specs"}, {"excludes", Json::array({"app_ver"})}},
               Json{{"topic", "reply/1"}});
    rich.processed();
    Event scalar(EventType::DOWNLOAD_PROGRESS, 42);
    Event last(EventType::MOVE_ASSET, Json{{"filename", "korvanta.js"}, {"path", "/x"}});
    return std::vector<Event>{plain, rich, scalar, last};
  }();
  for (const auto& event : events) {
    const Json form = event.toJson();
    EXPECT_EQ(form["event"], eventTypeIndex(event.type()));
    // The lent form is the same, and the event is whole again afterwards, also after a failure.
    Event lender = event;
    lender.lendJson([&form](const Json& lent) { EXPECT_EQ(lent.dump(), form.dump()); });
    EXPECT_EQ(lender.toJson().dump(), form.dump());
    EXPECT_THROW(lender.lendJson([](const Json&) { throw std::runtime_error("write failed"); }), std::runtime_error);
    EXPECT_EQ(lender.toJson().dump(), form.dump());
    // Through text too, as the JSON-lines host carries it.
    const Event back = Event::jsonToEvent(Json::parse(form.dump()));
    EXPECT_EQ(back.type(), event.type());
    EXPECT_EQ(back.object, event.object);
    EXPECT_EQ(back.response, event.response);
    EXPECT_EQ(back.hadProcessed, event.hadProcessed);
  }
}

TEST(EventJson, BadFormsFailToTheCaller) {
  const std::vector<const char*> bad = {
      R"({"event": 47, "object": null, "response": null, "hadProcessed": false})",
      R"({"event": -1, "object": null, "response": null, "hadProcessed": false})",
      R"({"event": "3", "object": null, "response": null, "hadProcessed": false})",
      R"({"event": 2.5, "object": null, "response": null, "hadProcessed": false})",
      R"({"object": null, "response": null, "hadProcessed": false})",
      R"({"event": 3, "object": null, "response": null, "hadProcessed": "true"})",
      R"({"event": 3, "object": null, "response": null, "hadProcessed": 1})",
      R"({"event": 3, "object": null, "response": null})",
      R"([3])",
  };
  for (const char* text : bad) {
    EXPECT_THROW(Event::jsonToEvent(Json::parse(text)), std::invalid_argument) << text;
  }
}

TEST(EventTypes, NamesAndIndexesFollowTheTable) {
  EXPECT_EQ(kEventTypeCount, 47);
  const std::vector<std::pair<int, const char*>> table = {
      {0, "CHECK_IN"},       {8, "TOAST"},          {19, "NETWORK_CONNECTION"}, {22, "LOGGING"},
      {29, "RESTART_APP"},   {38, "REQUEST_SERVER"}, {41, "DEVICE_INFO"},       {45, "MOVE_ASSET"},
      {46, "PLAY_RECORD"}};
  for (const auto& [index, name] : table) {
    EXPECT_EQ(eventTypeName(*eventTypeFromIndex(index)), name);
    EXPECT_EQ(eventTypeIndex(*eventTypeFromName(name)), index);
  }
  EXPECT_FALSE(eventTypeFromIndex(47));
  EXPECT_FALSE(eventTypeFromName("check_in"));
}

TEST(EventLog, EveryLogCallBecomesALoggingEvent) {
  VirtualSide side;
  struct Case {
    std::function<void()> call;
    int level;
    const char* message;
    const char* stack;
  };
  const std::vector<Case> cases = {
      {[] { Event::log().trace("t"); }, 2, "t", "null"},
      {[] { Event::log().debug("d"); }, 3, "d", "null"},
      {[] { Event::log().info("i"); }, 4, "i", "null"},
      {[] { Event::log().warning("w"); }, 5, "w", "null"},
      {[] { Event::log().error("e"); }, 6, "e", "null"},
      // The error object is the cause, named after the message.
      {[] { Event::log().error("e2", "cause", "#0 main"); }, 6, "e2: cause", "#0 main"},
      {[] { Event::log().error("e3", "cause"); }, 6, "e3: cause", "null"},
      {[] { Event::log().log(LogLevel::fatal, "f"); }, 8, "f", "null"},
  };
  for (const auto& item : cases) {
    side.sender().clear();
    item.call();
    const auto logs = side.sender().logs();
    ASSERT_EQ(logs.size(), 1u) << item.message;
    EXPECT_EQ(logs[0], (Json{{"level", item.level}, {"message", item.message}, {"payload", {{"stack", item.stack}}}}));
  }
}

TEST(EventLog, ListenersSeeRecordsInTheOrderAdded) {
  VirtualSide side;
  std::vector<std::string> seen;
  Event::logListen([&](const LogRecord& record) { seen.push_back("first " + record.message); });
  Event::logListen([&](const LogRecord& record) { seen.push_back("second " + record.message); });
  Event::log().warning("x");
  EXPECT_EQ(seen, (std::vector<std::string>{"first x", "second x"}));
  // The converter was added first, at the logger's creation.
  EXPECT_EQ(side.sender().logs().size(), 1u);
}

}  // namespace
}  // namespace korvanta

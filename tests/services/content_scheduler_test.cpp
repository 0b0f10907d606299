/*
 * Checks how ContentScheduler chooses which contents to show and when it announces a change. Time
 * is virtual: nothing happens until a test advances the clock, so announcement times can be
 * compared exactly and seconds pass without waiting. The fixture sets a fixed local zone and
 * installs a side on the current thread with that clock and a sender that records log messages;
 * the scheduler's static functions work on this side's state. Some tests call the selection steps
 * directly, while the others start the evaluation with contents and schedules and look at the
 * recorded announcements.
 */
#include "services/content_scheduler.h"

#include <gtest/gtest.h>

#include "support/local_zone.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/virtual_side.h"

namespace korvanta {
namespace {

using namespace std::chrono;
using testing::RecordingSender;

// 2024-05-01T10:00:00Z; the tests' local zone is UTC+3, so local time is 13:00:00.
const TimePoint kT0 = TimePoint(sys_days(year(2024) / 5 / 1) + hours(10));

using testing::LocalZone;

// A side on this thread whose virtual wall clock starts at kT0.
class SchedulerSide {
 public:
  // Members are initialised in the order of their declaration, so `clock_` has to come first: the
  // scope and the sender are both built from it.
  SchedulerSide()
      : clock_(std::make_shared<VirtualClock>(kT0)),
        scope_(clock_, Config{}),
        sender_(std::make_shared<RecordingSender>(*clock_)) {
    // Registered with the side's locator, so that the scheduler's log messages end up in this
    // recorder, where logMessages() finds them.
    scope_.side().locator().registerSingleton<EventSender>(sender_);
  }
  VirtualClock& clock() { return *clock_; }
  void advance(int64_t ms) { clock_->advance(ms); }
  // Returns the texts in the order they were logged. A log without "message" adds an empty string,
  // so the number of entries still equals the number of logs.
  std::vector<std::string> logMessages() const {
    std::vector<std::string> messages;
    for (const auto& log : sender_->logs()) messages.push_back(log.value("message", ""));
    return messages;
  }
  void clearLogs() { sender_->clear(); }

 private:
  std::shared_ptr<VirtualClock> clock_;
  SideScope scope_;
  std::shared_ptr<RecordingSender> sender_;
};

class ContentSchedulerTest : public ::testing::Test {
 protected:
  // In a POSIX zone text the sign counts westward, so "KVT-3" lies three hours east of Greenwich.
  // The zone is declared before the side, so it is in force when the side is set up and until
  // after it is gone.
  LocalZone zone_{"KVT-3"};
  SchedulerSide side_;
};

// An empty bound leaves that end open. Layer and mode are Json and not int, because the tests give
// them both as numbers and as text.
Json schedule(const std::string& id, const std::string& contentId, const std::string& start = "",
              const std::string& end = "", Json layer = 0, Json layerMode = 0) {
  return Json{{"id", id},         {"content_id", contentId}, {"start_time", start},
              {"end_time", end},  {"layer", std::move(layer)}, {"layer_mode", std::move(layerMode)}};
}

// `modified` is the part that the change tests vary: the same id with another modified time counts
// as a changed content.
Json content(const std::string& id, const std::string& modified = "m1") {
  return Json{{"id", id}, {"name", "content " + id}, {"modified_time", modified}};
}

std::vector<std::string> ids(const Json& list, const char* key = "id") {
  std::vector<std::string> result;
  // An element without the key yields "?", so positions are kept. Elements must be objects, since
  // value() throws on anything else.
  for (const auto& element : list) result.push_back(element.value(key, std::string("?")));
  return result;
}

// Keeps copies, because the callback receives references and the scheduler's lists change on later
// ticks. `atMs` is virtual time since the side's clock was created.
struct Announcement {
  Json actives;
  Json contents;
  int64_t atMs;
};

// Starts the evaluation with a callback that records what it announces and when.
void start(SchedulerSide& side, const Json& data, std::vector<Announcement>& out) {
  // The callback runs on later ticks, after this function has returned. `side` and `out` are
  // captured by reference, so both must live for as long as the clock may still reach the
  // evaluation.
  ContentScheduler::checkSchedules(data, [&side, &out](const Json& actives, const Json& contents) {
    out.push_back({actives, contents, side.clock().elapsedMs()});
  });
}

size_t count(const std::vector<std::string>& messages, const std::string& message) {
  return static_cast<size_t>(std::count(messages.begin(), messages.end(), message));
}

// The clock stands at 10:00:00Z, which is 13:00:00 local. A text without a zone is read as local
// time, a date alone as local midnight, and a bound that is no valid time, such as 30 February,
// makes the schedule inactive and not open-ended.
TEST_F(ContentSchedulerTest, BoundsIncludeTheStartAndExcludeTheEnd) {
  struct Case {
    const char* start;
    const char* end;
    bool active;
  };
  const Case cases[] = {
      {"", "", true},
      {"2024-05-01T13:00:00", "", true},       // start equal to now, local time
      {"2024-05-01T10:00:00Z", "", true},      // start equal to now, given in UTC
      {"2024-05-01T12:00:00+02:00", "", true}, // the same instant in another zone
      {"2024-05-01T10:00:00.001Z", "", false},
      {"2024-05-01T12:59:59.999", "", true},
      {"", "2024-05-01T13:00:00", false},  // end equal to now
      {"", "2024-05-01T10:00:00Z", false},
      {"", "2024-05-01T10:00:00.001Z", true},
      {"2024-05-01", "2024-05-02", true},
      {"2024-05-02", "2024-05-03", false},
      {"2024-05-02", "2024-05-01", false},
      {"tomorrow", "", false},
      {"", "2024-02-30T00:00:00Z", false},
      {"2024-05-01T10:00:00+02:00", "2024-05-01T10:00:00-02:00", true},  // 08:00Z to 12:00Z
  };
  Json schedules = Json::array();
  std::vector<std::string> expected;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The number in the id is the row of the table, so a mismatch in the printed lists leads
    // straight to the case. One call handles all rows, which also checks that the order is kept.
    const std::string id = "s" + std::to_string(i);
    schedules.push_back(schedule(id, "c", cases[i].start, cases[i].end));
    if (cases[i].active) expected.push_back(id);
  }
  EXPECT_EQ(ids(ContentScheduler::getActiveSchedules(schedules)), expected);
}

TEST_F(ContentSchedulerTest, ActiveSchedulesSkipElementsThatAreNotObjects) {
  const Json schedules = Json::array({42, "s0", nullptr, Json::array(), schedule("a", "c"), schedule("b", "c")});
  const Json active = ContentScheduler::getActiveSchedules(schedules);
  EXPECT_EQ(ids(active), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(active[0], schedules[4]);  // the record itself, unchanged
}

// Going down from the highest layer, the first content whose mode is neither 0 nor 3 fixes the
// mode. Mode 1 then stands alone, and any other value admits further contents of the same mode.
// Mode 0 is kept only above the fixing content, mode 3 anywhere. With 5/2, 4/2, 3/1, 2/3 the first
// fixes mode 2, so 4/2 stays, 3/1 goes and 2/3 stays.
TEST_F(ContentSchedulerTest, LayerModesDecideWhichContentsAreShownTogether) {
  struct Case {
    std::vector<std::pair<int, int>> layerAndMode;  // in sorted order
    std::vector<std::string> kept;                  // "layer/mode"
  };
  const Case cases[] = {
      {{{5, 1}, {3, 1}}, {"5/1"}},
      {{{5, 2}, {4, 2}, {3, 1}}, {"5/2", "4/2"}},
      {{{9, 0}, {5, 1}, {3, 2}}, {"9/0", "5/1"}},
      {{{5, 1}, {3, 1}, {1, 3}}, {"5/1", "1/3"}},
      {{{5, 2}, {4, 2}, {3, 1}, {2, 3}}, {"5/2", "4/2", "2/3"}},
      {{{9, 0}, {5, 1}, {3, 2}, {2, 3}}, {"9/0", "5/1", "2/3"}},
      {{{9, 3}, {5, 1}, {4, 0}}, {"9/3", "5/1"}},  // mode 3 does not fix the mode
      {{{5, 0}, {4, 0}, {3, 0}}, {"5/0", "4/0", "3/0"}},
      {{{5, 2}, {4, 0}, {3, 2}}, {"5/2", "3/2"}},  // mode 0 only above the fixing content
      {{{5, 7}, {4, 7}, {3, 2}}, {"5/7", "4/7"}},  // any other value groups like 2
      {{{5, 1}, {4, 2}, {3, 0}}, {"5/1"}},
  };
  for (const auto& c : cases) {
    Json list = Json::array();
    for (const auto& [layer, mode] : c.layerAndMode) {
      // The name serves as the id, so the ids of the result can be compared directly with `kept`.
      const std::string name = std::to_string(layer) + "/" + std::to_string(mode);
      // As combineActiveContents stores them: text.
      list.push_back(Json{{"id", name}, {"layer", std::to_string(layer)}, {"layer_mode", std::to_string(mode)}});
    }
    EXPECT_EQ(ids(ContentScheduler::filterOverlaps(list)), c.kept) << list.dump();
  }
}

TEST_F(ContentSchedulerTest, SortOrderIsStableHighestFirstAndReadsLayersGivenAsText) {
  // As numbers the layers are 1, 12, 5, 5, 0 for "x", 0 for the missing one, -3 and 9. Equal
  // values keep their order, so c stays before d and e before f, and the negative layer comes
  // last.
  Json list = Json::array({Json{{"id", "a"}, {"layer", 1}}, Json{{"id", "b"}, {"layer", "12"}},
                           Json{{"id", "c"}, {"layer", 5}}, Json{{"id", "d"}, {"layer", "5"}},
                           Json{{"id", "e"}, {"layer", "x"}}, Json{{"id", "f"}},
                           Json{{"id", "g"}, {"layer", "-3"}}, Json{{"id", "h"}, {"layer", 9}}});
  Json& sorted = ContentScheduler::sortOrder(list);
  // The list is sorted in place and the same object is returned, so a caller must not count on its
  // earlier order.
  EXPECT_EQ(&sorted, &list);
  // "12" sorts as 12, not as text below "5" or "9"; unconvertible text counts as 0.
  EXPECT_EQ(ids(list), (std::vector<std::string>{"b", "h", "c", "d", "a", "e", "f", "g"}));

  // Long enough that an unstable sort would reorder equal layers.
  Json many = Json::array();
  for (int i = 0; i < 60; ++i) many.push_back(Json{{"id", std::to_string(i)}, {"layer", std::to_string(i % 3)}});
  ContentScheduler::sortOrder(many);
  std::vector<std::string> expected;
  // Layers repeat as 0, 1, 2, so layer 2 holds 2, 5, 8 and so on. Within each layer the expected
  // ids rise, as they did in the input.
  for (int layer = 2; layer >= 0; --layer) {
    for (int i = layer; i < 60; i += 3) expected.push_back(std::to_string(i));
  }
  EXPECT_EQ(ids(many), expected);
}

// The schedules drive the result. Each object among them that finds its content gives one copy, so
// "junk" and the schedule for "missing" give none, while "y" is used twice. That makes four copies
// out of six elements.
TEST_F(ContentSchedulerTest, CombineMakesOneCopyPerScheduleWithItsLayerAndExtras) {
  Json contents = Json::array({7, content("x"), content("y"), content("x", "other"), Json{{"name", "no id"}}});
  contents[2]["setting"] = Json{{"push_status", 6}, {"overlay_info", false}};
  Json extras = Json{{"overlay_info", true}, {"ga_tracking", false}};
  Json schedules = Json::array({schedule("s1", "y", "", "", "12", 2), "junk", schedule("s2", "missing"),
                                schedule("s3", "x", "", "", 4, "3"), schedule("s4", "y"), schedule("s5", "")});
  schedules[0]["content_extras"] = extras;
  // Taken before the call and compared at the end: the extras have to be merged into the copies
  // and must not touch the caller's contents.
  const Json original = contents;

  const Json copies = ContentScheduler::combineActiveContents(contents, schedules);
  ASSERT_EQ(copies.size(), 4u);
  EXPECT_EQ(ids(copies, "schedule_id"), (std::vector<std::string>{"s1", "s3", "s4", "s5"}));
  // An empty "content_id" matches a content without "id", never an element that is not one.
  EXPECT_EQ(ids(copies), (std::vector<std::string>{"y", "x", "y", "?"}));
  EXPECT_EQ(copies[3]["name"], "no id");

  EXPECT_EQ(copies[0]["layer"], "12");
  EXPECT_EQ(copies[0]["layer_mode"], "2");
  // The extras win over the content's own setting, turning `overlay_info` from false to true. Keys
  // that only one side has, such as `push_status` and `ga_tracking`, are all kept.
  EXPECT_EQ(copies[0]["setting"], (Json{{"push_status", 6}, {"overlay_info", true}, {"ga_tracking", false}}));
  // The first content of a duplicate id is used; a number becomes its text.
  EXPECT_EQ(copies[1]["modified_time"], "m1");
  EXPECT_EQ(copies[1]["layer"], "4");
  EXPECT_EQ(copies[1]["layer_mode"], "3");
  // Content "x" has no setting and its schedule no extras; the copy still gets an empty object and
  // not a missing key.
  EXPECT_EQ(copies[1]["setting"], Json::object());
  // The extras of one schedule do not reach the copy made for another.
  EXPECT_EQ(copies[2]["setting"], (Json{{"push_status", 6}, {"overlay_info", false}}));
  EXPECT_EQ(contents, original);
}

// Puts the steps together. "s2" with layer "7" comes first and fixes mode 2, "s1" and "s3" follow
// in schedule order, and "s4" on the same layer drops out because its mode is 1.
TEST_F(ContentSchedulerTest, ActiveContentsAreOrderedByLayerThenScheduleOrder) {
  const Json contents = Json::array({content("a"), content("b"), content("c"), content("d")});
  const Json schedules = Json::array({schedule("s1", "a", "", "", 1, 2), schedule("s2", "b", "", "", "7", 2),
                                      schedule("s3", "c", "", "", 1, 2), schedule("s4", "d", "", "", 1, 1)});
  const Json actives = ContentScheduler::filterActiveContents(contents, schedules);
  EXPECT_EQ(ids(actives, "schedule_id"), (std::vector<std::string>{"s2", "s1", "s3"}));
}

TEST_F(ContentSchedulerTest, TheFirstEvaluationComesAtOnceAndLaterChangesAtTheirSecond) {
  std::vector<Announcement> seen;
  const Json data = {{"contents", Json::array({content("a"), content("b")})},
                     {"schedules", Json::array({schedule("open", "a"),
                                                schedule("later", "b", "2024-05-01T10:00:02.500Z",
                                                         "2024-05-01T10:00:05Z", 2)})}};
  start(side_, data, seen);
  EXPECT_TRUE(ContentScheduler::isRunning());
  EXPECT_TRUE(seen.empty()) << "announced inside the call";

  // Advancing by 0 ms runs what is already due. The first evaluation is queued by the call and not
  // run inside it, so a caller is never called back before checkSchedules has returned.
  side_.advance(0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].atMs, 0);
  EXPECT_EQ(ids(seen[0].actives), std::vector<std::string>{"a"});
  EXPECT_EQ(ids(seen[0].contents), (std::vector<std::string>{"a", "b"}));

  // "later" starts at 2.5 s: seen by the tick at 3 s; it ends at 5 s exactly.
  side_.advance(9000);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].atMs, 3000);
  // "b" has layer 2 and "a" layer 0, so the newly started content goes ahead of the one already
  // shown.
  EXPECT_EQ(ids(seen[1].actives), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(seen[2].atMs, 5000);
  EXPECT_EQ(ids(seen[2].actives), std::vector<std::string>{"a"});

  // The stored lists are those of the last announcement, while schedules() still holds the whole
  // input, including the schedule that has ended.
  EXPECT_EQ(ContentScheduler::activeContents(), seen[2].actives);
  EXPECT_EQ(ContentScheduler::contentList(), seen[2].contents);
  EXPECT_EQ(ids(ContentScheduler::activeSchedules()), std::vector<std::string>{"open"});
  EXPECT_EQ(ContentScheduler::schedules(), data["schedules"]);
  EXPECT_EQ(count(side_.logMessages(), "schedule and content is different"), 3u);

  ContentScheduler::stopTimer();
  EXPECT_FALSE(ContentScheduler::isRunning());
  // Stopping must also cancel the timer on the clock, not merely ignore its later ticks.
  EXPECT_EQ(side_.clock().activeTimers(), 0u);
}

TEST_F(ContentSchedulerTest, StopTimerEndsTheEvaluationAndCheckSchedulesRestartsIt) {
  std::vector<Announcement> seen;
  const Json data = {{"contents", Json::array({content("a")})},
                     {"schedules", Json::array({schedule("s", "a", "2024-05-01T10:00:03Z")})}};
  start(side_, data, seen);
  // The evaluation runs during these 1.5 s, but nothing is active before 3 s. A selection that is
  // empty from the beginning is no change and is not announced.
  side_.advance(1500);
  ContentScheduler::stopTimer();
  side_.advance(10000);
  EXPECT_TRUE(seen.empty());

  // At 11.5 s the schedule's start has passed, so the restarted evaluation announces it at once
  // and does not wait for the next whole second.
  start(side_, data, seen);  // at 11.5 s
  side_.advance(0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].atMs, 11500);

  // A new call replaces the data and the callback of the running evaluation.
  std::vector<Announcement> second;
  // An object without "contents" and "schedules" counts as two empty lists. Here the empty
  // selection is announced, because "a" was active before.
  start(side_, Json::object(), second);
  side_.advance(5000);
  EXPECT_EQ(seen.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].actives, Json::array());  // no schedules: the empty set is announced
  EXPECT_EQ(second[0].contents, Json::array());
  // A repeated call must replace the running timer; with a second one left behind each second
  // would be evaluated twice.
  EXPECT_EQ(side_.clock().activeTimers(), 1u);
}

TEST_F(ContentSchedulerTest, ACallbackMayStopTheEvaluation) {
  std::vector<Announcement> seen;
  ContentScheduler::checkSchedules(
      {{"contents", Json::array({content("a")})}, {"schedules", Json::array({schedule("s", "a")})}},
      [&](const Json& actives, const Json& contents) {
        seen.push_back({actives, contents, side_.clock().elapsedMs()});
        // Stops the timer from within its own tick. The evaluation has to survive that and must
        // not set the timer up again after the callback returns.
        ContentScheduler::stopTimer();
      });
  side_.advance(5000);
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_FALSE(ContentScheduler::isRunning());
}

TEST_F(ContentSchedulerTest, ALayerChangeAloneIsNotAnnounced) {
  std::vector<Announcement> seen;
  const Json contents = Json::array({content("a"), content("b")});
  start(side_, {{"contents", contents}, {"schedules", Json::array({schedule("s", "a", "", "", 1)})}}, seen);
  side_.advance(1000);
  ASSERT_EQ(seen.size(), 1u);
  // Drops the messages of the first call, so the exact list below belongs to the second call
  // alone.
  side_.clearLogs();

  start(side_, {{"contents", contents}, {"schedules", Json::array({schedule("s", "a", "", "", 7, 3)})}}, seen);
  side_.advance(3000);
  EXPECT_EQ(seen.size(), 1u);
  // The first message comes from the comparison of the contents, the second from the new
  // selection. It appears once although 3 s pass, so the later ticks find nothing new and log
  // nothing.
  EXPECT_EQ(side_.logMessages(),
            (std::vector<std::string>{"content is different false", "schedule and content id the same"}));
  // The re-selection took the new schedule, but the announced copies keep the old layer.
  EXPECT_EQ(ContentScheduler::activeSchedules()[0]["layer"], 7);
  // The active schedule holds the number 7 as it was given, whereas the announced copy still has
  // the text "1" that was made from the first schedule's layer.
  EXPECT_EQ(ContentScheduler::activeContents()[0]["layer"], "1");
}

TEST_F(ContentSchedulerTest, ChangedContentsForceOneReselection) {
  std::vector<Announcement> seen;
  const Json schedules = Json::array({schedule("s", "a")});
  start(side_, {{"contents", Json::array({content("a"), content("b")})}, {"schedules", schedules}}, seen);
  side_.advance(1000);
  ASSERT_EQ(seen.size(), 1u);
  side_.clearLogs();

  // Only the inactive content changed: re-selected once, nothing announced, the older list kept.
  start(side_, {{"contents", Json::array({content("a"), content("b", "m2")})}, {"schedules", schedules}}, seen);
  side_.advance(3000);
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(side_.logMessages(),
            (std::vector<std::string>{"content is different true", "schedule and content id the same"}));
  // The content list is replaced only together with an announcement, so the changed "b" is not
  // visible here yet.
  EXPECT_EQ(ContentScheduler::contentList()[1]["modified_time"], "m1");

  // The active content changed: announced with the new list.
  start(side_, {{"contents", Json::array({content("a", "m3"), content("b", "m2")})}, {"schedules", schedules}},
        seen);
  side_.advance(1000);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].actives[0]["modified_time"], "m3");
  EXPECT_EQ(seen[1].contents[1]["modified_time"], "m2");
}

TEST_F(ContentSchedulerTest, PendingContentChangeSurvivesARestartBeforeTheNextTick) {
  std::vector<Announcement> seen;
  const Json schedules = Json::array({schedule("s", "a")});
  start(side_, {{"contents", Json::array({content("a")})}, {"schedules", schedules}}, seen);
  side_.advance(1000);
  ASSERT_EQ(seen.size(), 1u);
  side_.clearLogs();

  // The second call compares equal to the announced list, but the first one's change is pending.
  start(side_, {{"contents", Json::array({content("a"), content("b")})}, {"schedules", schedules}}, seen);
  // No time passes between the two calls, so the first change has not been evaluated. Were the
  // mark reset here, the second message would say false; it has to stay true, and one new
  // selection then serves both calls.
  start(side_, {{"contents", Json::array({content("a")})}, {"schedules", schedules}}, seen);
  side_.advance(1000);
  EXPECT_EQ(side_.logMessages(), (std::vector<std::string>{"content is different true", "content is different true",
                                                           "schedule and content id the same"}));
}

TEST_F(ContentSchedulerTest, ElementsThatAreNotObjectsAreSkipped) {
  std::vector<Announcement> seen;
  start(side_,
        {{"contents", Json::array({42, content("a"), "b", nullptr})},
         {"schedules", Json::array({"x", nullptr, schedule("s", "a"), Json::array({1})})}},
        seen);
  side_.advance(1000);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(ids(seen[0].actives), std::vector<std::string>{"a"});
  // The stray elements are removed from the announced list itself, not only passed over during the
  // selection; the same goes for the stored schedules below.
  EXPECT_EQ(seen[0].contents, Json::array({content("a")}));
  EXPECT_EQ(ids(ContentScheduler::schedules()), std::vector<std::string>{"s"});
}

TEST_F(ContentSchedulerTest, ClockOffsetMovesTheSchedulersTime) {
  // Without the provider the offset is not applied.
  ContentScheduler::updateDiffFromCurrent("2024-05-01T11:00:00Z", "2024-05-01T10:00:00Z");
  // The offset is the first time minus the second, in seconds: 11:00 less 10:00 gives 3600.
  EXPECT_EQ(ContentScheduler::diffFromCurrent(), 3600);
  EXPECT_EQ(ContentScheduler::currentTime(), kT0);

  ContentScheduler::installDeviceClockProvider();
  EXPECT_EQ(ContentScheduler::currentTime(), kT0 + hours(1));
  side_.advance(1500);
  EXPECT_EQ(ContentScheduler::currentTime(), kT0 + hours(1) + milliseconds(1500));

  // Against the device clock (kT0 + 1.5 s), truncated: 90.9 s ahead gives 90.
  ContentScheduler::updateDiffFromCurrent("2024-05-01T10:01:32.4Z");
  // 10:01:32.4 less 10:00:01.5 is 90.9 s, and the fraction is cut off.
  EXPECT_EQ(ContentScheduler::diffFromCurrent(), 90);
  // Local texts on both sides.
  ContentScheduler::updateDiffFromCurrent("2024-05-01 12:59:58.5", "2024-05-01T13:00:00");
  // 12:59:58.5 less 13:00:00 is -1.5 s, which is cut toward zero to -1. A space between date and
  // time is accepted as well as a "T".
  EXPECT_EQ(ContentScheduler::diffFromCurrent(), -1);

  // An unparseable text fails and leaves the offset in place.
  EXPECT_THROW(ContentScheduler::updateDiffFromCurrent("soon"), std::invalid_argument);
  EXPECT_THROW(ContentScheduler::updateDiffFromCurrent("2024-05-01T10:00:00Z", "then"), std::invalid_argument);
  EXPECT_EQ(ContentScheduler::diffFromCurrent(), -1);

  // An empty first text is not an error, unlike "soon": it sets the offset back to 0.
  ContentScheduler::updateDiffFromCurrent("", "2024-05-01T10:00:00Z");
  EXPECT_EQ(ContentScheduler::diffFromCurrent(), 0);
  EXPECT_EQ(ContentScheduler::currentTime(), kT0 + milliseconds(1500));
}

TEST_F(ContentSchedulerTest, AnOffsetActivatesASchedulesEarlier) {
  ContentScheduler::installDeviceClockProvider();
  std::vector<Announcement> seen;
  start(side_,
        {{"contents", Json::array({content("a")})},
         {"schedules", Json::array({schedule("s", "a", "2024-05-01T11:00:00Z", "2024-05-01T12:00:00Z")})}},
        seen);
  // The schedule starts an hour after the clock's time, so without an offset these ticks find
  // nothing.
  side_.advance(1000);
  EXPECT_TRUE(seen.empty());

  // 3598 s ahead: the tick at 2 s sees 11:00:00 exactly, the start.
  ContentScheduler::updateDiffFromCurrent("2024-05-01T11:00:00Z", "2024-05-01T10:00:02Z");
  side_.advance(1000);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].atMs, 2000);
  EXPECT_EQ(ids(seen[0].actives), std::vector<std::string>{"a"});
}

// Bounds and device times at both ends of four-digit years, where a count of nanoseconds
// overflows, through the running evaluation and the device clock.
TEST_F(ContentSchedulerTest, BoundsAndDeviceTimesReachFromYearOneToTheEndOf9999) {
  ContentScheduler::installDeviceClockProvider();
  std::vector<Announcement> seen;
  // "whole range" ends exactly when "last second" starts. As ends are excluded and starts
  // included, the two are never active together.
  start(side_,
        {{"contents", Json::array({content("a"), content("b"), content("c")})},
         {"schedules", Json::array({schedule("whole range", "a", "0001-01-01T00:00:00", "9999-12-31T23:59:59"),
                                    schedule("first seconds", "b", "", "0001-01-01T00:00:02"),
                                    schedule("last second", "c", "9999-12-31T23:59:59", "")})}},
        seen);
  struct Step {
    const char* deviceTime;  // local; the next tick, one second later, sees it one second on
    std::vector<std::string> actives;
  };
  // The tick sees one second more than the step sets. From 00:00:00 it sees 00:00:01, before the
  // end at 00:00:02, so "b" is active; from 00:00:01 it sees that end and "b" is gone. Likewise
  // 23:59:57 leaves "a", and 23:59:58 brings "c".
  const Step steps[] = {
      {"", {"a"}},
      {"0001-01-01T00:00:00", {"a", "b"}},
      {"0001-01-01T00:00:01", {"a"}},
      {"9999-12-31T23:59:57", {"a"}},
      {"9999-12-31T23:59:58", {"c"}},
      {"", {"a"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.deviceTime);
    ContentScheduler::updateDiffFromCurrent(step.deviceTime);
    side_.advance(1000);
    ASSERT_FALSE(seen.empty());
    // An unchanged selection is not announced again, as in the step at 23:59:57. The last
    // announcement still describes what is active then.
    EXPECT_EQ(ids(seen.back().actives), step.actives);
  }
}

TEST_F(ContentSchedulerTest, DifferenceInSecondsTruncatesTowardZero) {
  struct Case {
    const char* text;
    int64_t seconds;
  };
  // Each result is the text's time minus 10:00:00Z. Cutting toward zero gives -1 for -1.5 s, where
  // rounding down would give -2, and anything less than a second either way gives 0. The last text
  // is local, 10:00Z on the next day, hence 86400.
  const Case cases[] = {
      {"2024-05-01T10:01:30.9Z", 90},
      {"2024-05-01T09:59:58.5Z", -1},
      {"2024-05-01T10:00:00.999Z", 0},
      {"2024-05-01T09:59:59.001Z", 0},
      {"2024-05-01T12:00:00+02:00", 0},
      {"2024-05-02T13:00:00", 86400},
  };
  for (const auto& c : cases) EXPECT_EQ(ContentScheduler::differenceInSeconds(c.text, kT0), c.seconds) << c.text;
  // Here an empty text fails, whereas updateDiffFromCurrent takes it as a request to clear the
  // offset.
  EXPECT_THROW(ContentScheduler::differenceInSeconds("", kT0), std::invalid_argument);
}

TEST_F(ContentSchedulerTest, EachSideHasItsOwnState) {
  std::vector<Announcement> seen;
  start(side_, {{"contents", Json::array({content("a")})}, {"schedules", Json::array({schedule("s", "a")})}}, seen);
  side_.advance(1000);
  ASSERT_EQ(seen.size(), 1u);
  {
    // While `other` exists it is the current side of this thread, so the static functions see its
    // untouched state. Its end brings back the fixture's side with the evaluation still running.
    SchedulerSide other;
    EXPECT_EQ(ContentScheduler::activeContents(), Json::array());
    EXPECT_FALSE(ContentScheduler::isRunning());
  }
  EXPECT_EQ(ids(ContentScheduler::activeContents()), std::vector<std::string>{"a"});
  EXPECT_TRUE(ContentScheduler::isRunning());
}

}  // namespace
}  // namespace korvanta

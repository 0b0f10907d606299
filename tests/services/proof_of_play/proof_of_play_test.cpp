/*
 * Plays a display's start and end messages into ProofOfPlay on a virtual clock and checks what
 * reaches the journal, the file of open plays and the report. The fixture builds the messages from
 * the clock's current time, so a test sends a start, advances the clock and sends the end.
 * Instances opened within one test share a folder, and opening a second one after the first is
 * gone stands for a restart of the player. Time moves just by advance(), which is why exact
 * timestamps and durations can be compared.
 */
#include "services/proof_of_play/proof_of_play.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/virtual_side.h"
#include "utilities/logging_service/logged_device.h"

namespace korvanta {
namespace {

using testing::VirtualSide;

// Answers both queries from one public object, so the identity expected in a record is the one
// written here, and a test could change it through the fixture's pointer.
class StubDevice final : public LoggedDevice {
 public:
  Json settings = Json{{"device_id", "lobby"}, {"device_unique", "0123456789abcdef0123456789abcdef"}};
  const Json& combinedSettings() const override { return settings; }
  Json getInfoData() const override { return settings; }
};

// Reads the virtual clock, so two calls with no advance() between them give the same value and can
// be compared as text after isoUtcMs().
int64_t wallMs(VirtualSide& side) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(side.clock().wallNow().time_since_epoch()).count();
}

class ProofOfPlayTest : public ::testing::Test {
 protected:
  // The "plays" folder is not made here, so the first instance starts without one. The temporary
  // folder above it lasts for one test, which keeps journals of different tests apart.
  std::filesystem::path dir() const { return std::filesystem::path(temp.path().toStdString()) / "plays"; }
  // The caller owns the instance. Let go of the previous one before opening again, since both
  // would work on the same folder.
  std::unique_ptr<ProofOfPlay> open() { return std::make_unique<ProofOfPlay>(dir(), device); }

  // What the display sends for a source of a section.
  Json started(const std::string& id, const std::string& content = "promo", const std::string& source = "s1") {
    return Json{{"phase", "start"},
                {"play",
                 {{"id", id},
                  {"content_id", content},
                  {"section_id", "left"},
                  {"section_index", 0},
                  {"source", source},
                  {"source_id", "17"},
                  {"type", "image"},
                  {"name", source + ".png"},
                  {"start", isoUtcMs(wallMs(side))}}}};
  }
  // Carries nothing but the id and the outcome, so content, section and source in a finished
  // record have to come from the start message with the same id. The duration is the caller's
  // figure and is not worked out from the clock.
  Json ended(const std::string& id, int64_t duration, bool complete = true) {
    return Json{{"phase", "end"},
                {"play", {{"id", id}, {"end", isoUtcMs(wallMs(side))}, {"duration", duration}, {"complete", complete}}}};
  }
  // Leaves the clock at the end of the play: a call with 6000 gives an end 6000 ms after the start
  // and reports the same duration.
  void showFor(ProofOfPlay& plays, const std::string& id, int64_t ms, const std::string& content = "promo",
               const std::string& source = "s1") {
    plays.onPlay(started(id, content, source));
    side.advance(ms);
    plays.onPlay(ended(id, ms));
  }

  QTemporaryDir temp;
  VirtualSide side;
  std::shared_ptr<StubDevice> device = std::make_shared<StubDevice>();
};

TEST_F(ProofOfPlayTest, AnEndedPlayIsJournaledWithTheDevicesIdentity) {
  auto plays = open();
  // Taken before showFor(), which moves the clock on; afterwards the same expression gives the
  // end.
  const std::string start = isoUtcMs(wallMs(side));
  showFor(*plays, "a", 6000);
  const auto records = plays->journal().all();
  ASSERT_EQ(records.size(), 1u);
  const Json& record = records[0];
  EXPECT_EQ(record["id"], "a");
  EXPECT_EQ(record["device_id"], "lobby");
  EXPECT_EQ(record["device_unique"], "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(record["content_id"], "promo");
  EXPECT_EQ(record["section_index"], 0);
  EXPECT_EQ(record["source_id"], "17");
  EXPECT_EQ(record["start"], start);
  EXPECT_EQ(record["end"], isoUtcMs(wallMs(side)));
  EXPECT_EQ(record["duration"], 6000);
  EXPECT_EQ(record["complete"], true);
  EXPECT_EQ(plays->openPlays(), 0u);
}

TEST_F(ProofOfPlayTest, NothingIsRecordedWhileAnalyticsIsOff) {
  auto plays = open();
  // Begun while recording is on and ended below while it is off. It must still be journaled,
  // whereas "while-off", which both starts and ends in the off period, must leave no trace.
  plays->onPlay(started("before"));
  plays->applySettings(Json{{"google_analytics", false}});
  showFor(*plays, "while-off", 1000);
  plays->onPlay(ended("before", 1000));
  plays->applySettings(Json{{"google_analytics", true}});
  showFor(*plays, "after", 1000);
  std::vector<std::string> ids;
  for (const Json& record : plays->journal().all()) ids.push_back(record["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"before", "after"})) << "a play begun while on is still ended";
}

// A process killed in the middle of a play leaves it in the open plays' file; the next start
// records it with the last heartbeat as its end, incomplete. A play that had ended and reached
// the journal, while the file still named it, is recorded once.
TEST_F(ProofOfPlayTest, PlaysCutByACrashAreRecordedAtTheNextStart) {
  std::string heartbeat;
  std::string start;
  {
    auto plays = open();
    start = isoUtcMs(wallMs(side));
    plays->onPlay(started("cut"));
    plays->onPlay(started("ended-late"));
    // Passes two heartbeats and stops 500 ms after the second, so the last heartbeat lies at the
    // current time minus 500. The duration of 20000 expected below is the span from the start to
    // that second heartbeat.
    side.advance(ProofOfPlay::kHeartbeatMs * 2 + 500);
    heartbeat = isoUtcMs(wallMs(side) - 500);
    // Ends after the last write of the open plays: the file still names it.
    plays->onPlay(ended("ended-late", 20500));
    // 500 + 300 = 800 ms have now passed since the last write. Going to 1000 or beyond would let
    // the file be rewritten without "ended-late", and the duplicate this test needs would be gone.
    side.advance(300);  // the changed file is due at most a second after the last write
    // The kill: nothing more is written.
    std::ifstream in(dir() / ProofOfPlay::kOpenName);
    // Confirms the state that the restart will find: both plays still named, although one is
    // already journaled. The block then ends without flush(), and the file has to survive that
    // unchanged.
    const Json open = Json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    ASSERT_EQ(open["plays"].size(), 2u) << open.dump();
    ASSERT_EQ(open["heartbeat"], heartbeat);
  }
  auto plays = open();
  const auto records = plays->journal().all();
  // Two, not three: the file names both plays, but the id "ended-late" is already in the journal.
  // It also comes first, because "cut" is appended only at recovery.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["id"], "ended-late");
  EXPECT_EQ(records[0]["complete"], true);
  EXPECT_EQ(records[1]["id"], "cut");
  EXPECT_EQ(records[1]["start"], start);
  EXPECT_EQ(records[1]["end"], heartbeat);
  EXPECT_EQ(records[1]["duration"], 20000);
  EXPECT_EQ(records[1]["complete"], false);
  EXPECT_FALSE(std::filesystem::exists(dir() / ProofOfPlay::kOpenName));
  // And once only: a second start finds nothing more to recover.
  plays.reset();
  // The earlier instance was released first, so this one reads just what is on disk.
  EXPECT_EQ(open()->journal().records(), 2u);
}

// An orderly stop ends the open plays there and then, so the next start has nothing to recover.
TEST_F(ProofOfPlayTest, AStopEndsTheOpenPlaysIncomplete) {
  {
    auto plays = open();
    plays->onPlay(started("shown"));
    side.advance(2500);
    // The play ends at the moment of the stop, 2500 ms after its start, rather than at a heartbeat
    // as after a crash.
    plays->flush();
    const auto records = plays->journal().all();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["end"], isoUtcMs(wallMs(side)));
    EXPECT_EQ(records[0]["duration"], 2500);
    EXPECT_EQ(records[0]["complete"], false);
    EXPECT_FALSE(std::filesystem::exists(dir() / ProofOfPlay::kOpenName));
  }
  EXPECT_EQ(open()->journal().records(), 1u);
}

TEST_F(ProofOfPlayTest, OpenPlaysAreWrittenAtMostOnceASecondAndWithEveryHeartbeat) {
  auto plays = open();
  const auto path = dir() / ProofOfPlay::kOpenName;
  // Reads the file afresh at each call. Parsing without exceptions turns a missing or broken file
  // into a discarded value instead of a parse error.
  const auto written = [&] {
    std::ifstream in(path);
    return Json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
  };
  plays->onPlay(started("a"));
  // Lets work that is already due run without moving the time, so the write below cannot be owed
  // to a delay.
  side.advance(0);
  EXPECT_EQ(written()["plays"].size(), 1u) << "the first change is written at once";
  plays->onPlay(started("b"));
  side.advance(500);
  EXPECT_EQ(written()["plays"].size(), 1u) << "a second change within the second waits";
  // Completes the 1000 ms since the first write, when the waiting change with "b" becomes due.
  side.advance(500);
  EXPECT_EQ(written()["plays"].size(), 2u);
  const auto before = written()["heartbeat"];
  // No play starts or ends in this span, so a changed file can come only from the heartbeat.
  side.advance(ProofOfPlay::kHeartbeatMs);
  EXPECT_NE(written()["heartbeat"], before) << "the heartbeat moves on while plays are open";
  plays->onPlay(ended("a", 1));
  plays->onPlay(ended("b", 1));
  // Long enough for the one-second limit to pass, whenever the last write was.
  side.advance(1000);
  EXPECT_FALSE(std::filesystem::exists(path)) << "no open plays, no file";
}

TEST_F(ProofOfPlayTest, TheReportCountsPlaysPerContentAndSourceWithinItsPeriod) {
  auto plays = open();
  const std::string periodStart = isoUtcMs(wallMs(side));
  showFor(*plays, "1", 4000, "promo", "s1");
  showFor(*plays, "2", 6000, "promo", "s1");
  showFor(*plays, "3", 5000, "promo", "s2");
  // Delivered records leave the journal but not the report.
  plays->delivered(plays->journal().oldest(2));
  EXPECT_EQ(plays->journal().records(), 1u);
  // Pushes the first three plays out of the default 24 hours. They took 15 s in all, so with "4"
  // included the clock ends 25 h and 16 s after periodStart.
  side.advance(25 * PlayTally::kHourMs);
  showFor(*plays, "4", 1000, "news", "n1");

  struct Case {
    const char* name;
    Json query;
    // Compared as a list, so the order of the report's lines counts as well as their numbers.
    std::vector<std::pair<std::string, uint64_t>> plays;  // source and plays
  };
  // The second period ends 24 h before now, which is 1 h and 16 s after periodStart. That takes in
  // the three plays of the first 15 s and leaves out "4", which began after more than 25 h.
  const std::vector<Case> cases = {
      {"the last 24 h by default", Json::object(), {{"n1", 1}}},
      {"a period that holds the first three",
       Json{{"from", periodStart}, {"to", isoUtcMs(wallMs(side) - 24 * PlayTally::kHourMs)}},
       {{"s1", 2}, {"s2", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json report = plays->summary(c.query);
    std::vector<std::pair<std::string, uint64_t>> got;
    for (const Json& line : report["sources"]) got.emplace_back(line["source"], line["plays"]);
    EXPECT_EQ(got, c.plays) << report.dump();
  }
  const Json earlier = plays->summary(cases[1].query);
  ASSERT_EQ(earlier["sources"].size(), 2u);
  // Source s1 was shown for 4000 and 6000 ms, which makes 10 seconds.
  EXPECT_EQ(earlier["sources"][0]["seconds"], 10.0);
  // The journal's figures ignore the queried period: "3" and "4" are still undelivered, although
  // "4" lies outside it.
  EXPECT_EQ(earlier["journal"]["records"], 2u);
  EXPECT_EQ(earlier["journal"]["dropped"], 0u);
  EXPECT_FALSE(earlier["journal"]["oldest_undelivered"].is_null());
}

}  // namespace
}  // namespace korvanta

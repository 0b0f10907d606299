#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "support/virtual_side.h"
#include "views/screen/restart_guard.h"

namespace korvanta::testing {
namespace {

using Guard = RestartGuard;
using Record = RestartGuard::Record;
using Version = RestartGuard::Version;

const Version kA{"a", "1"};
const Version kB{"b", "1"};

std::vector<Version> skippedOf(const Record& record) {
  std::vector<Version> found;
  for (const auto& skip : record.skipped) found.push_back(skip.content);
  return found;
}

// A record of the boot "b1".
Record ran(bool endedInOrder, std::vector<Version> showing, std::vector<Guard::Strike> strikes = {},
           std::vector<Guard::Skip> skipped = {}) {
  return {endedInOrder, "b1", std::move(showing), std::move(strikes), std::move(skipped)};
}

TEST(RestartGuardRecord, SkipsWhatShowedAtAStallOrAtTwoKillsInARow) {
  struct Case {
    const char* name;
    Record previous;
    bool stalledAtEnd;
    bool endedOutsideContents;
    const char* boot;
    std::vector<Version> skipped;
    std::vector<Guard::Strike> strikes;
  };
  const std::vector<Case> cases = {
      {"an orderly end breaks the row", ran(true, {kA}, {{kA, 1}}), false, false, "b1", {}, {}},
      {"a first kill counts one", ran(false, {kA}), false, false, "b1", {}, {{kA, 1}}},
      {"a second kill in a row skips", ran(false, {kA, kB}, {{kA, 1}}), false, false, "b1", {kA}, {{kA, 2}, {kB, 1}}},
      {"a kill without the content ends its row", ran(false, {kB}, {{kA, 1}}), false, false, "b1", {}, {{kB, 1}}},
      {"an older version's kill does not count", ran(false, {kA}, {{{"a", "0"}, 1}}), false, false, "b1", {}, {{kA, 1}}},
      {"the display's loss is no kill", ran(false, {kA}, {{kA, 1}}), false, true, "b1", {}, {}},
      {"an end with the machine is no kill", ran(false, {kA}, {{kA, 1}}), false, false, "b2", {}, {}},
      {"killed in a stall skips at once", ran(false, {kA}), true, false, "b1", {kA}, {{kA, 1}}},
      {"a skip stays after an orderly end", ran(true, {}, {}, {{kA, Guard::kCauseKilled}}), false, false, "b1", {kA}, {}},
      {"a skip is not doubled", ran(false, {kA}, {{kA, 3}}, {{kA, Guard::kCauseKilled}}), true, false, "b1", {kA},
       {{kA, 4}}},
  };
  for (const auto& test : cases) {
    const Record next = Guard::nextStart(test.previous, test.stalledAtEnd, test.endedOutsideContents, test.boot);
    EXPECT_FALSE(next.endedInOrder) << test.name;
    EXPECT_EQ(next.boot, test.boot) << test.name;
    EXPECT_TRUE(next.showing.empty()) << test.name;
    EXPECT_EQ(skippedOf(next), test.skipped) << test.name;
    EXPECT_EQ(next.strikes, test.strikes) << test.name;
  }
}

TEST(RestartGuardRecord, ReadsBackWhatItWritesAndRefusesOtherShapes) {
  const Record record = ran(false, {kA}, {{kB, 1}}, {{kB, Guard::kCauseWatchdog}});
  EXPECT_EQ(Guard::fromJson(Guard::toJson(record)), record);
  const std::vector<Json> damaged = {
      Json(), Json::array(), Json{{"ended_in_order", "yes"}},
      Json::parse(R"({"ended_in_order":true,"showing":[],"strikes":[]})"),
      Json::parse(R"({"ended_in_order":true,"boot":7,"showing":[],"strikes":[],"skipped":[]})"),
      Json::parse(R"({"ended_in_order":true,"showing":[{"id":1,"modified_time":""}],"strikes":[],"skipped":[]})"),
      Json::parse(R"({"ended_in_order":true,"showing":[],"strikes":[{"id":"a","modified_time":""}],"skipped":[]})"),
  };
  for (const Json& json : damaged) EXPECT_FALSE(Guard::fromJson(json)) << json.dump();
}

class RestartGuardFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.isValid()); }
  QString file() const { return folder_.filePath(Guard::kFileName); }
  void write(const std::string& text) {
    QFile out(file());
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(text.data(), static_cast<qint64>(text.size()));
  }
  static Json content(const Version& version) { return Json{{"id", version.id}, {"modified_time", version.modifiedTime}}; }

  VirtualSide side_;
  QTemporaryDir folder_;
};

TEST_F(RestartGuardFile, AKillWhileShowingCountsAtTheNextStartAndTheThirdStartSkipsIt) {
  for (int start = 1; start <= 2; ++start) {
    Guard guard(file(), 0);
    EXPECT_TRUE(guard.record().skipped.empty()) << "start " << start;
    guard.showing(Guard::Layer::Overlay, Json::array({content(kA)}));
    guard.showing(Guard::Layer::Main, Json::array({content(kB)}));
    // Killed here: no orderly end.
  }
  Guard third(file(), 0);
  const Json actives = Json::array({content(kA), content(kB), content({"c", "1"})});
  EXPECT_EQ(third.filter(actives), Json::array({content({"c", "1"})}));
  // The main layer's contents first, then the overlays'.
  EXPECT_EQ(third.skippedJson(), Json::parse(R"([{"id":"b","modified_time":"1","cause":"killed"},
                                                 {"id":"a","modified_time":"1","cause":"killed"}])"));
  // Said once per content, however often the scheduler hands it over.
  third.filter(actives);
  EXPECT_EQ(side_.sender().messages(LogLevel::error).size(), 2u);
}

TEST_F(RestartGuardFile, ANewVersionIsShownAgainAndTheSkipIsForgotten) {
  write(Guard::toJson(ran(true, {}, {}, {{kA, Guard::kCauseWatchdog}})).dump());
  {
    Guard guard(file(), 0);
    const Json newer = content({"a", "2"});
    EXPECT_EQ(guard.filter(Json::array({newer})), Json::array({newer}));
    guard.endInOrder();
  }
  Guard later(file(), 0);
  EXPECT_EQ(later.filter(Json::array({content(kA)})), Json::array({content(kA)}));
}

TEST_F(RestartGuardFile, AStallLetsTheNextStartSkipWhatShowed) {
  {
    Guard guard(file(), 0);
    guard.showing(Guard::Layer::Main, Json::array({content(kA)}));
    guard.missedWatchdog();
    guard.endInOrder();
  }
  Guard next(file(), 0);
  EXPECT_TRUE(next.filter(Json::array({content(kA)})).empty());
}

TEST_F(RestartGuardFile, ADamagedRecordSkipsNothingAndIsReplaced) {
  write("{\"ended_in_order\": false, \"showing\": [{\"id\": \"a\"");
  Guard guard(file(), 0);
  EXPECT_TRUE(guard.record().skipped.empty());
  EXPECT_EQ(side_.sender().messages(LogLevel::warning).size(), 1u);
  QFile written(file());
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_TRUE(Guard::fromJson(Json::parse(written.readAll().toStdString(), nullptr, false)));
}

}  // namespace
}  // namespace korvanta::testing

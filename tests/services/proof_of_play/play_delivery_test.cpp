#include "services/proof_of_play/play_delivery.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <string>
#include <vector>

#include "services/proof_of_play/proof_of_play.h"
#include "support/cloud_logging_fixture.h"
#include "support/run_task.h"
#include "support/virtual_side.h"
#include "support/wait.h"
#include "utilities/logging_service/logged_device.h"
#include "utilities/logging_service/logging_service.h"

namespace korvanta {
namespace {

using testing::FakeCloudLogging;
using testing::runTask;
using testing::VirtualSide;
using testing::waitUntil;

constexpr char kAesKey[] = "0123456789abcdef";
constexpr char kAesIv[] = "fedcba9876543210";

Config configuration(const FakeCloudLogging& cloud) {
  Config config;
  config.aesKey = kAesKey;
  config.aesIv = kAesIv;
  config.loggingEndpoint = cloud.entriesUrl();
  return config;
}

class PlayDeliveryTest : public ::testing::Test {
 protected:
  PlayDeliveryTest() : side(configuration(cloud)) {
    plays = std::make_shared<ProofOfPlay>(std::filesystem::path(temp.path().toStdString()) / "plays",
                                          std::weak_ptr<const LoggedDevice>());
    runTask(logging.initialise(
        Json{{"type", "google-cloud-logging"}, {"payload", cloud.serviceAccountKey(kAesKey, kAesIv)}}));
    delivery = std::make_shared<PlayDelivery>(plays, [this](QByteArray body) { return logging.writeBatch(body); });
  }
  ~PlayDeliveryTest() override {
    delivery->stop();
    waitUntil([this] { return !delivery->sending(); });
  }

  void add(int count) {
    for (int i = 0; i < count; ++i) {
      plays->journal().append(Json{{"id", "play-" + std::to_string(next)}, {"n", next}, {"end", "2026-01-01T00:00:00.000Z"}});
      ++next;
      delivery->nudge();
    }
  }
  // Moves virtual time on in steps, letting each write that a step starts be answered.
  void advance(int64_t ms, int64_t step = 1000) {
    for (int64_t done = 0; done < ms; done += step) {
      side.advance(step);
      ASSERT_TRUE(waitUntil([this] { return !delivery->sending(); }));
    }
  }
  std::vector<size_t> batchSizes() const {
    std::vector<size_t> out;
    for (const auto& write : cloud.writes()) out.push_back(write.json["entries"].size());
    return out;
  }

  FakeCloudLogging cloud;
  VirtualSide side;
  QTemporaryDir temp;
  LoggingService logging;
  std::shared_ptr<ProofOfPlay> plays;
  std::shared_ptr<PlayDelivery> delivery;
  int next = 0;
};

TEST_F(PlayDeliveryTest, RecordsLeaveInBatchesAsEntriesOfTheirOwnLog) {
  delivery->start();
  add(1200);
  ASSERT_TRUE(waitUntil([this] { return cloud.writes().size() == 2 && !delivery->sending(); }));
  EXPECT_EQ(batchSizes(), (std::vector<size_t>{500, 500})) << "full batches leave at once";
  EXPECT_EQ(plays->journal().records(), 200u);
  advance(PlayDelivery::kIntervalMs);
  EXPECT_EQ(batchSizes(), (std::vector<size_t>{500, 500, 200})) << "the rest within the interval";
  EXPECT_EQ(plays->journal().records(), 0u);

  const Json& entry = cloud.writes()[0].json["entries"][7];
  EXPECT_EQ(entry["logName"], "projects/korvanta-player/logs/proof_of_play");
  EXPECT_EQ(entry["insertId"], "play-7");
  EXPECT_EQ(entry["jsonPayload"]["n"], 7);
  EXPECT_EQ(entry["timestamp"], "2026-01-01T00:00:00.000Z");
  EXPECT_EQ(cloud.insertIds().size(), 1200u);
}

// Ten minutes in which the API fails, then refuses the token and no new one is issued: the
// records wait in the journal, and once the endpoint is back each reaches it once.
TEST_F(PlayDeliveryTest, AnOutageLosesNothingAndDeliversEachRecordOnce) {
  delivery->start();
  struct Phase {
    const char* name;
    int entriesStatus;
    int tokenStatus;
  };
  const std::vector<Phase> outage = {{"the API fails", 503, 200}, {"the token is refused", 401, 500}};
  for (const auto& phase : outage) {
    SCOPED_TRACE(phase.name);
    cloud.entriesStatus = phase.entriesStatus;
    cloud.tokenStatus = phase.tokenStatus;
    for (int second = 0; second < 300; second += 2) {
      add(1);
      advance(2000);
    }
  }
  EXPECT_EQ(cloud.insertIds().size(), 0u);
  EXPECT_EQ(plays->journal().records(), 300u) << "nothing is lost while the endpoint fails";
  EXPECT_GT(delivery->failures(), 5u);
  const size_t attempts = cloud.writes().size();
  EXPECT_LT(attempts, 60u) << "the retries back off";

  cloud.entriesStatus = 200;
  cloud.tokenStatus = 200;
  advance(PlayDelivery::kMaxRetryMs + PlayDelivery::kIntervalMs);
  EXPECT_EQ(plays->journal().records(), 0u);
  ASSERT_EQ(cloud.insertIds().size(), 300u);
  for (const auto& [id, times] : cloud.insertIds()) EXPECT_EQ(times, 1) << id;
}

TEST_F(PlayDeliveryTest, WithRemoteLoggingOffRecordsStayInTheJournal) {
  delivery->stop();  // the one that would reach the fixture
  int asked = 0;
  auto offline = std::make_shared<PlayDelivery>(plays, [&asked](QByteArray) -> QCoro::Task<std::optional<LoggingHttpOutcome>> {
    ++asked;
    co_return std::nullopt;
  });
  offline->start();
  add(600);
  offline->nudge();  // a full batch would leave at once
  advance(10 * PlayDelivery::kIntervalMs, 10000);
  EXPECT_GT(asked, 0);
  EXPECT_EQ(plays->journal().records(), 600u);
  offline->stop();
}

}  // namespace
}  // namespace korvanta

// Failed download runs that try again by themselves, in virtual time, through the worker's
// dispatcher against a development server with its faults.
#include <gtest/gtest.h>

#include <QFile>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "services/downloads/disk_budget.h"
#include "services/downloads/download_retry.h"
#include "services/iso_date_time.h"
#include "services/korvanta/event_dispatcher.h"
#include "runtime/task.h"
#include "support/devserver_process.h"
#include "support/run_task.h"
#include "support/virtual_side.h"
#include "support/wait.h"
#include "support/worker_services.h"

namespace korvanta {
namespace {

using testing::waitUntil;

constexpr int64_t kSecond = 1000;

TEST(DownloadRetrySteps, DoubleFromHalfAMinuteToAQuarterOfAnHour) {
  const std::pair<int, int64_t> cases[] = {{1, 30 * kSecond},  {2, 60 * kSecond},  {3, 120 * kSecond},
                                           {4, 240 * kSecond}, {5, 480 * kSecond}, {6, 900 * kSecond},
                                           {7, 900 * kSecond}, {40, 900 * kSecond}};
  for (const auto& [failedRuns, step] : cases) EXPECT_EQ(DownloadRetry::stepFor(failedRuns), step) << failedRuns;
}

TEST(DownloadRetryWaits, AreSpreadWithinTheStepAndEndInOneTry) {
  testing::VirtualSide side;
  int tries = 0;
  DownloadRetry retry([&tries] { ++tries; });
  std::set<int64_t> waitsAtTheCap;
  for (int run = 1; run <= 30; ++run) {
    const int64_t wait = retry.failed();
    const int64_t step = DownloadRetry::stepFor(run);
    ASSERT_GE(wait, 0);
    ASSERT_LE(wait, step) << "run " << run;
    ASSERT_EQ(retry.stepMs(), step);
    ASSERT_EQ(retry.dueWallMs(), side.clock().wallNowMs() + wait);
    if (step == DownloadRetry::kMaxStepMs) waitsAtTheCap.insert(wait);
    side.advance(wait);
    ASSERT_EQ(tries, run) << "each armed wait ends in one try";
    ASSERT_FALSE(retry.armed());
  }
  EXPECT_GT(waitsAtTheCap.size(), 10u) << "the waits are random, not the step itself";

  // Cancelled or reset, an armed wait never ends in a try; a reset starts the steps over.
  retry.failed();
  retry.cancel();
  retry.failed();
  retry.reset();
  side.advance(DownloadRetry::kMaxStepMs);
  EXPECT_EQ(tries, 30);
  EXPECT_EQ(retry.failedRuns(), 0);
  retry.failed();
  EXPECT_EQ(retry.stepMs(), DownloadRetry::kFirstStepMs);
}

Json imageSource(const std::string& name) {
  return Json{{"id", name}, {"type", "image"}, {"url", "{{server}}/media/" + name}, {"save_name", name}, {"size", 1000}};
}

// The worker's services on a virtual clock; runs go to a real development server. Download
// checks that the worker sends itself are handed back to its dispatcher, as its port would.
class DownloadRetryRun : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a.png", "logo.png", "c.png"}) server.writeFile(QString("media/") + name, std::string(1000, 'x'));
    writeDocument("1", {"a.png", "logo.png", "c.png"});
    server.writeFile("device.json", "{}");
    ASSERT_TRUE(server.start({"--fault", "missing:/media/logo.png"}));
    services.emplace(side, Json{{"device_id", "d-1"}, {"urls", urls("1")}});
    // The upper end of every wait: the steps themselves show.
    services->content->retry().setJitter([] { return 1.0; });
    dispatch(EventType::NETWORK_CONNECTION, {{"type", 2}, {"connected", true}});
  }

  Json urls(const std::string& ver) const {
    return Json::array({{{"url", server.url("/contents/main.json")}, {"ver", ver}}});
  }
  void writeDocument(const std::string& version, const std::vector<std::string>& files) {
    Json sources = Json::array();
    for (const auto& name : files) sources.push_back(imageSource(name));
    const Json document = {
        {"contents", {{{"id", "main"}, {"modified_time", version}, {"sections", {{{"id", "s"}, {"sources", sources}}}}}}},
        {"schedules", {{{"id", "always"}, {"content_id", "main"}}}}};
    server.writeFile("contents/main.json", document.dump());
  }

  void dispatch(EventType type, Json object = nullptr, Json response = nullptr) {
    spawn(eventInIsolate(std::make_shared<Event>(type, std::move(object), std::move(response))));
    side.settle();
  }
  size_t count(EventType type) const { return side.sender().ofType(type).size(); }

  // Moves virtual time on by `ms` a second at a time; every download check the worker sent
  // meanwhile is dispatched at its time and its run awaited. Returns the times of the runs.
  std::vector<int64_t> pass(int64_t ms) {
    std::vector<int64_t> runs;
    for (int64_t done = 0; done < ms; done += kSecond) {
      side.advance(kSecond);
      const auto checks = side.sender().ofType(EventType::CONTENT_DOWNLOAD);
      for (; relayed_ < checks.size(); ++relayed_) {
        const size_t ended = count(EventType::DOWNLOAD_INTERRUPTED);
        dispatch(EventType::CONTENT_DOWNLOAD);
        runs.push_back(side.clock().elapsedMs());
        EXPECT_TRUE(waitUntil([&] { return count(EventType::DOWNLOAD_INTERRUPTED) > ended; }, 10000))
            << "the run did not end";
        side.settle();
      }
    }
    return runs;
  }
  int requestsFor(const std::string& path) {
    int n = 0;
    for (const auto& line : server.requests()) n += line.contains(QString::fromStdString(" " + path + " "));
    return n;
  }
  // The DEVICE_INFO "downloads" answer, as a server asking over the command channel gets it.
  Json downloads() {
    const size_t before = count(EventType::NOTIFICATION_RESPONSE);
    dispatch(EventType::DEVICE_INFO, {{"type", "downloads"}}, {{"topic", "t"}, {"request", "q"}});
    EXPECT_TRUE(waitUntil([&] {
      side.settle();
      return count(EventType::NOTIFICATION_RESPONSE) > before;
    }));
    const auto replies = side.sender().ofType(EventType::NOTIFICATION_RESPONSE);
    if (replies.size() <= before) return Json();
    const Json answer = replies.back().event->object;
    EXPECT_EQ(answer["type"], "downloads");
    EXPECT_EQ(answer["request"], "q");
    return answer["data"];
  }
  bool present(const std::string& name) const {
    return QFile::exists(QString::fromStdString(services->files->contentPath() + "/image/" + name));
  }
  int64_t wallMsOf(const Json& iso) const {
    const auto parsed = iso.is_string() ? parseIsoDateTime(iso.get<std::string>()) : std::nullopt;
    EXPECT_TRUE(parsed) << iso;
    return parsed ? std::chrono::duration_cast<std::chrono::milliseconds>(parsed->time_since_epoch()).count() : 0;
  }

  testing::VirtualSide side;
  testing::DevServerProcess server;
  std::optional<testing::WorkerServices> services;
  size_t relayed_ = 0;
};

TEST_F(DownloadRetryRun, AFileMissingForThreeMinutesIsFetchedWithinOneStepOfItsReturn) {
  // The connection's own check comes 10 s after it; that first run meets the missing file.
  auto runs = pass(10 * kSecond);
  ASSERT_EQ(runs.size(), 1u);
  const int64_t start = runs[0];
  EXPECT_EQ(requestsFor("GET /media/a.png"), 1) << "the files after the missing one are fetched in the first run";
  EXPECT_EQ(requestsFor("GET /media/c.png"), 1);
  EXPECT_TRUE(present("a.png"));
  EXPECT_TRUE(present("c.png"));
  EXPECT_FALSE(present("logo.png"));
  EXPECT_EQ(count(EventType::CONTENT_SCHEDULE), 0u) << "content is shown only once all its files are there";
  EXPECT_EQ(services->storedStatus(), "loading");

  const Json during = downloads();
  EXPECT_EQ(during["state"], "loading");
  EXPECT_EQ(during["files_wanted"], 3);
  EXPECT_EQ(during["files_present"], 2);
  EXPECT_EQ(during["bytes_wanted"], 3000);
  EXPECT_EQ(during["bytes_present"], 2000);
  EXPECT_EQ(during["missing"], Json::array({"logo.png"}));
  EXPECT_EQ(during["documents_wanted"], 1);
  EXPECT_EQ(during["documents_present"], 1);
  EXPECT_EQ(during["failed_runs"], 1);
  const Json failure = during["last_failure"];
  EXPECT_EQ(failure["file"], "logo.png");
  EXPECT_EQ(failure["url"], server.url("/media/logo.png"));
  EXPECT_EQ(failure["cause"], "http");
  EXPECT_EQ(failure["http_status"], 404);
  EXPECT_EQ(wallMsOf(failure["at"]), side.clock().wallNowMs() - (side.clock().elapsedMs() - start));
  EXPECT_EQ(during["retry_step_ms"], 30000);
  EXPECT_EQ(wallMsOf(during["next_retry"]), wallMsOf(failure["at"]) + 30000);

  // A check-in that brings nothing new while the try is due adds no run of its own.
  testing::runTask(services->content->resumeDownloading());

  // The file stays missing for three minutes after the first run, then it is served.
  runs = pass(start + 180 * kSecond - side.clock().elapsedMs());
  EXPECT_EQ(runs, (std::vector<int64_t>{start + 30 * kSecond, start + 90 * kSecond}))
      << "the waits grow: 30 s, then 60 s";
  EXPECT_EQ(requestsFor("GET /media/a.png"), 1) << "a later run asks only for what is missing";
  EXPECT_EQ(requestsFor("GET /media/logo.png"), 3);
  EXPECT_EQ(downloads()["retry_step_ms"], 120000);

  server.setFaults({});
  const int64_t back = side.clock().elapsedMs();
  runs = pass(120 * kSecond);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_LE(runs[0] - back, 120 * kSecond) << "ready within one step of the file's return";
  EXPECT_EQ(count(EventType::CONTENT_SCHEDULE), 1u);
  EXPECT_TRUE(present("logo.png"));
  EXPECT_EQ(services->storedStatus(), "ready");

  const Json after = downloads();
  EXPECT_EQ(after["state"], "ready");
  EXPECT_EQ(after["files_present"], 3);
  EXPECT_EQ(after["missing"], Json::array());
  EXPECT_EQ(after["failed_runs"], 0);
  EXPECT_TRUE(after["next_retry"].is_null());
  EXPECT_EQ(after["last_failure"]["file"], "logo.png") << "the last failure stays, with its time";

  // Nothing more is tried once the run completed; a new failure waits the first step again.
  EXPECT_TRUE(pass(DownloadRetry::kMaxStepMs).empty());
  writeDocument("2", {"a.png", "logo.png", "new.png"});
  services->device->setCombinedSetting("urls", urls("2"));
  const size_t ended = count(EventType::DOWNLOAD_INTERRUPTED);
  dispatch(EventType::CONTENT_DOWNLOAD);
  ASSERT_TRUE(waitUntil([&] { return count(EventType::DOWNLOAD_INTERRUPTED) > ended; }, 10000));
  side.settle();
  const Json changed = downloads();
  EXPECT_EQ(changed["missing"], Json::array({"new.png"}));
  EXPECT_EQ(changed["failed_runs"], 1);
  EXPECT_EQ(changed["retry_step_ms"], 30000) << "a new list starts the steps over";
  EXPECT_EQ(changed["last_failure"]["file"], "new.png");
}

TEST_F(DownloadRetryRun, ARefusedDiskBudgetIsTriedAgainTheSameWay) {
  // 5 % of 10 GB is kept free: about 500 bytes to use, less than any of the files.
  DiskSpace space{10240 * DiskBudget::kMB, 512 * DiskBudget::kMB + 500};
  services->files->setDiskSpaceProbe([&space](const std::string&) { return space; });
  server.setFaults({});
  auto runs = pass(10 * kSecond);
  ASSERT_EQ(runs.size(), 1u);
  const Json during = downloads();
  EXPECT_EQ(during["state"], "loading");
  EXPECT_EQ(during["files_present"], 0);
  EXPECT_EQ(requestsFor("GET /media/a.png"), 0) << "a file that does not fit is not requested";
  EXPECT_EQ(during["last_failure"]["cause"], "disk_budget");
  EXPECT_TRUE(during["last_failure"]["http_status"].is_null());
  EXPECT_EQ(during["retry_step_ms"], 30000);

  runs = pass(30 * kSecond);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(downloads()["retry_step_ms"], 60000);

  space.available += 10 * DiskBudget::kMB;
  runs = pass(60 * kSecond);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(downloads()["state"], "ready");
  EXPECT_EQ(count(EventType::CONTENT_SCHEDULE), 1u);
}

TEST_F(DownloadRetryRun, ARunStoppedByALostNetworkIsNoFailure) {
  server.setFaults({"slow:/media/a.png:500", "missing:/media/logo.png"});
  side.advance(10 * kSecond);
  relayed_ = count(EventType::CONTENT_DOWNLOAD);
  ASSERT_EQ(relayed_, 1u);
  dispatch(EventType::CONTENT_DOWNLOAD);
  ASSERT_TRUE(waitUntil([&] { return services->content->isDownloading(); }));
  const size_t ended = count(EventType::DOWNLOAD_INTERRUPTED);
  dispatch(EventType::NETWORK_CONNECTION, {{"type", 4}, {"connected", false}});
  // One for the stop, one for the end of the run it stopped.
  ASSERT_TRUE(waitUntil([&] { return count(EventType::DOWNLOAD_INTERRUPTED) >= ended + 2; }, 10000));
  side.settle();
  EXPECT_FALSE(services->content->retry().armed());
  EXPECT_EQ(downloads()["failed_runs"], 0);
}

}  // namespace
}  // namespace korvanta

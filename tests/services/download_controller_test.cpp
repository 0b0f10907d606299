#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "services/content_manager.h"
#include "services/device.h"
#include "services/downloads/disk_budget.h"
#include "services/downloads/download_retry.h"
#include "services/file_manager.h"
#include "support/devserver_process.h"
#include "support/run_task.h"
#include "support/virtual_side.h"
#include "support/wait.h"
#include "utilities/http_service/http_service.h"
#include "utilities/http_service/providers/client_http_service_provider.h"
#include "utilities/settings_storage/providers/box_settings_storage_provider.h"
#include "utilities/settings_storage/settings_storage.h"

namespace korvanta {
namespace {

using testing::runTask;
using testing::waitUntil;

// The "{{server}}" in the address is literal text in the served document, so a file is reached
// only once the placeholder has been replaced. As save_name is the file name itself, "a.png" ends
// up as image/a.png in the content folder.
Json imageContent(const std::string& id, const std::string& file) {
  return Json{{"id", id},
              {"modified_time", "1"},
              {"sections",
               {{{"id", "s"},
                 {"sources",
                  {{{"id", id + "-src"}, {"type", "image"}, {"url", "{{server}}/media/" + file}, {"save_name", file}}}}}}}};
}

// The schedule id is derived from the content id: document("B", "b.png") yields the schedule
// "sch-B", which the merge test looks for by name.
Json document(const std::string& contentId, const std::string& file) {
  return Json{{"contents", {imageContent(contentId, file)}},
              {"schedules", {{{"id", "sch-" + contentId}, {"content_id", contentId}}}}};
}

// A worker side wired as the service start wires it, against a development server.
class DownloadController : public ::testing::Test {
 protected:
  // The storage is initialized before a test reads or writes a status, and the services are in the
  // locator before the ContentManager, which takes no arguments, is built.
  void SetUp() override {
    server.writeFile("docs/a.json", document("A", "a.png").dump());
    server.writeFile("docs/b.json", document("B", "b.png").dump());
    server.writeFile("media/a.png", std::string(1000, 'a'));
    // The two sizes differ on purpose: the disk space test leaves 1500 bytes, which a.png with
    // 1000 would fit into and b.png with 2000 does not.
    server.writeFile("media/b.png", std::string(2000, 'b'));
    server.writeFile("device.json", "{}");
    ASSERT_TRUE(server.start());

    auto& locator = side.side().locator();
    locator.registerSingleton<HttpService>(std::make_shared<HttpService>(std::make_shared<ClientHttpServiceProvider>()));
    const std::string base = folder.path().toStdString();
    storage = std::make_shared<SettingsStorageService>(std::make_shared<BoxSettingsStorageProvider>(base + "/app"),
                                                       base + "/app");
    locator.registerSingleton<SettingsStorageService>(storage);
    runTask(storage->initialize());
    device = std::make_shared<Device>();
    locator.registerSingleton<Device>(device);
    files = std::make_shared<FileManager>(
        FileManager::fromJson(Json{{"app_path", base + "/app"}, {"tmp_path", base + "/tmp"}}));
    files->addReserveFile("web/korvanta.js");
    files->loadDirectories();
    locator.registerSingleton<FileManager>(files);
    manager = std::make_shared<ContentManager>();
    locator.registerSingleton<ContentManager>(manager);
  }

  Json entry(const std::string& name, const std::string& ver) {
    return Json{{"url", server.base() + "/docs/" + name + ".json"}, {"ver", ver}};
  }
  // Requests of one method and path ("GET /docs/a.json").
  int requestsFor(const std::string& request) {
    // The spaces put around the request make it match as whole words, so "GET /docs/a.json" does
    // not count a longer path that begins the same. A line adds at most 1, since contains() yields
    // a bool. The total covers the whole test, not just the last check.
    int count = 0;
    for (const auto& line : server.requests()) count += line.contains(QString::fromStdString(" " + request + " "));
    return count;
  }
  // Reads the stored value, under the same key that ResumeFollowsTheStoredStatus writes to set up
  // its cases.
  std::string status() { return runTask(storage->get("content", "status")); }
  bool present(const std::string& relative) {
    return QFile::exists(QString::fromStdString(files->contentPath() + "/" + relative));
  }
  // Payloads announced since the sender was last cleared, in sending order. An empty result means
  // that no run has announced its content.
  std::vector<Json> schedules() {
    std::vector<Json> objects;
    for (const auto& sent : side.sender().ofType(EventType::CONTENT_SCHEDULE)) objects.push_back(sent.event->object);
    return objects;
  }
  // Runs the check and the run it starts, letting the stores' background writes land.
  void check(const Json& urls) {
    runTask(manager->startFileDownloadThread(urls));
    side.settle();
  }

  // Members are destroyed from the last to the first, so the server process outlives the side and
  // the temporary folder.
  testing::DevServerProcess server;
  QTemporaryDir folder;
  testing::VirtualSide side;
  std::shared_ptr<SettingsStorageService> storage;
  std::shared_ptr<Device> device;
  std::shared_ptr<FileManager> files;
  std::shared_ptr<ContentManager> manager;
};

TEST_F(DownloadController, RunThenReadyThenOneChangedVersion) {
  device->setCombinedSetting("schedules", Json::array({{{"id", "device-sch"}, {"content_id", "A"}}}));
  check(Json::array({entry("a", "1"), entry("b", "1")}));

  EXPECT_EQ(status(), "ready");
  EXPECT_TRUE(present("image/a.png"));
  EXPECT_TRUE(present("image/b.png"));
  ASSERT_EQ(schedules().size(), 1u);
  const Json payload = schedules()[0];
  // The list is a, then b, yet the content of b leads the merged payload. The disk space test
  // depends on the same order when it expects b.png to be tried before a.png.
  EXPECT_EQ(payload["contents"][0]["id"], "B");
  EXPECT_EQ(payload["schedules"].back()["id"], "device-sch") << "device schedules come after the documents'";
  // What is stored must equal what was announced, because later checks and a restart replay the
  // stored copy instead of merging again.
  EXPECT_EQ(runTask(manager->loadContentData()), payload);
  for (const auto& stored : runTask(manager->getUrls())) EXPECT_EQ(stored["loaded"], true);

  // Same list again: READY, the stored payload is announced and nothing is requested.
  const auto before = server.requests().size();
  side.sender().clear();
  check(Json::array({entry("a", "1"), entry("b", "1")}));
  EXPECT_EQ(server.requests().size(), before);
  ASSERT_EQ(schedules().size(), 1u);
  EXPECT_EQ(schedules()[0], payload);

  // One version changes: only that document is fetched again, the retry count starts over.
  check(Json::array({entry("a", "2"), entry("b", "1")}));
  // Counts run from the start of the test: two for a.json are the first run and this one, while
  // b.json stays at the one request of the first run.
  EXPECT_EQ(requestsFor("GET /docs/a.json"), 2);
  EXPECT_EQ(requestsFor("GET /docs/b.json"), 1);
  EXPECT_EQ(requestsFor("GET /media/a.png"), 1) << "media on disk is not fetched again";
  EXPECT_EQ(manager->retryCount(), 0);
  EXPECT_EQ(status(), "ready");
}

// An empty list does not mean that no content is wanted. The file from the first check stays on
// disk, the status stays ready, and neither a request nor an event goes out.
TEST_F(DownloadController, EmptyListIsIdleAndTouchesNothing) {
  check(Json::array({entry("a", "1")}));
  const auto requests = server.requests().size();
  side.sender().clear();
  check(Json::array());
  EXPECT_EQ(server.requests().size(), requests);
  EXPECT_TRUE(side.sender().sent.empty());
  EXPECT_TRUE(present("image/a.png"));
  EXPECT_EQ(status(), "ready");
}

TEST_F(DownloadController, ExcludedKeysTakeNoPartInTheMerge) {
  Json excluded = entry("a", "1");
  excluded["excludes"] = Json::array({"schedules"});
  device->setCombinedSetting("schedules", Json::array({{{"id", "device-sch"}}}));
  check(Json::array({excluded, entry("b", "1")}));
  ASSERT_EQ(schedules().size(), 1u);
  const Json payload = schedules()[0];
  Json scheduleIds = Json::array();
  for (const auto& schedule : payload["schedules"]) scheduleIds.push_back(schedule["id"]);
  // Without the exclusion "sch-A" would be here too. The exclusion belongs to one list entry, so b
  // still contributes its schedule, and the device's own one follows.
  EXPECT_EQ(scheduleIds, Json::array({"sch-B", "device-sch"}));
  // The excluded key is missing from the stored document as well, not just from the merged
  // payload.
  EXPECT_FALSE(runTask(manager->getUrls())[0]["data"].contains("schedules"));
}

TEST_F(DownloadController, FailedDocumentOrFileLeavesLoadingAndTheNextCheckCompletes) {
  server.setFaults({"fail:/media/b.png"});
  check(Json::array({entry("a", "1"), entry("b", "1")}));
  EXPECT_EQ(status(), "loading");
  EXPECT_FALSE(manager->isDownloading());
  EXPECT_TRUE(schedules().empty());
  EXPECT_FALSE(present("image/b.png"));
  const Json stored = runTask(manager->getUrls());
  EXPECT_TRUE(stored[0].contains("data")) << "a fetched document survives a failed run";
  // Document a arrived and the fault hit b.png, yet the entry of a is not loaded: holding its data
  // and being loaded are separate states.
  EXPECT_EQ(stored[0]["loaded"], false);
  EXPECT_GE(manager->retryCount(), 1);

  server.setFaults({});
  check(Json::array({entry("a", "1"), entry("b", "1")}));
  EXPECT_EQ(status(), "ready");
  EXPECT_TRUE(present("image/b.png"));
  EXPECT_EQ(requestsFor("GET /docs/a.json"), 1) << "stored documents are not fetched again";
}

TEST_F(DownloadController, AFileThatDoesNotFitIsSkippedWithOneErrorAndTheNextCheckCompletes) {
  constexpr int64_t MB = DiskBudget::kMB;
  // 5 % of 10 GB kept: 1500 bytes to use, less than b.png (2000 bytes), fetched first.
  DiskSpace space{10240 * MB, 512 * MB + 1500};
  files->setDiskSpaceProbe([&space](const std::string&) { return space; });
  const QString old = QString::fromStdString(files->contentPath() + "/image/old.png");
  QFile oldFile(old);
  ASSERT_TRUE(oldFile.open(QIODevice::WriteOnly));
  oldFile.write("old");
  oldFile.close();

  check(Json::array({entry("a", "1"), entry("b", "1")}));
  EXPECT_EQ(status(), "loading");
  EXPECT_FALSE(manager->isDownloading());
  EXPECT_TRUE(schedules().empty());
  EXPECT_EQ(requestsFor("GET /media/b.png"), 0);
  EXPECT_EQ(requestsFor("GET /media/a.png"), 1) << "the file after the one that does not fit still comes";
  EXPECT_TRUE(present("image/a.png"));
  ASSERT_TRUE(manager->lastFailure());
  EXPECT_EQ(manager->lastFailure()->file, "b.png");
  EXPECT_EQ(manager->lastFailure()->cause, DownloadFailure::Cause::DiskBudget);
  EXPECT_TRUE(manager->retry().armed()) << "a refused budget is tried again by itself";
  EXPECT_TRUE(QFile::exists(old)) << "nothing is deleted to make room";
  std::vector<std::string> errors;
  for (const auto& log : side.sender().logs()) {
    if (log["level"] == static_cast<int>(LogLevel::error)) errors.push_back(log["message"]);
  }
  EXPECT_EQ(errors, std::vector<std::string>{"not enough disk space for b.png: need 513 MB, free 512 MB"});

  space.available += MB;
  check(Json::array({entry("a", "1"), entry("b", "1")}));
  EXPECT_EQ(status(), "ready");
  EXPECT_TRUE(present("image/a.png"));
  EXPECT_TRUE(present("image/b.png"));
}

TEST_F(DownloadController, DocumentThatIsNotJsonEndsAnOrderlyFailedRun) {
  server.setFaults({"notjson:/docs/b.json"});
  check(Json::array({entry("a", "1"), entry("b", "1")}));
  EXPECT_FALSE(manager->isDownloading());
  EXPECT_EQ(status(), "loading");
  EXPECT_TRUE(schedules().empty());
  // The error line names the document and the parser's complaint.
  std::string failure;
  for (const auto& log : side.sender().logs()) {
    const std::string message = log.value("message", "");
    // rfind with position 0 is a test for the prefix. If several lines match, the last one is
    // kept.
    if (message.rfind("Download run failed", 0) == 0) failure = message;
  }
  EXPECT_NE(failure.find("content document " + entry("b", "1")["url"].get<std::string>() + " is not JSON: "),
            std::string::npos)
      << failure;
  EXPECT_NE(failure.find("parse error"), std::string::npos) << failure;

  // Not stuck as "running": the next check starts a run that completes.
  server.setFaults({});
  check(Json::array({entry("a", "1"), entry("b", "1")}));
  EXPECT_EQ(status(), "ready");
  // The sender was not cleared in between, so a count of one also shows that the failed run
  // announced nothing.
  EXPECT_EQ(schedules().size(), 1u);
}

TEST_F(DownloadController, ChecksDuringARunRestartOrLeaveIt) {
  server.writeFile("media/big.png", std::string(400000, 'x'));
  server.writeFile("docs/c.json", document("C", "big.png").dump());
  server.setFaults({"slow:/media/big.png:200000"});
  const Json first = Json::array({entry("c", "1")});

  bool firstEnded = false;
  // The lambda captures nothing and takes all it needs as parameters. Captures would live in the
  // temporary lambda object, which is gone after this statement, while parameters are kept in the
  // coroutine's frame. The references to the manager and to firstEnded must outlive the coroutine,
  // so the test waits for it to end before it returns.
  [](ContentManager& manager, Json urls, bool& ended) -> QCoro::Task<> {
    co_await manager.startFileDownloadThread(std::move(urls));
    ended = true;
  }(*manager, first, firstEnded);
  // Progress shows that the run has reached the file downloads, so the next checks really meet a
  // run in progress.
  ASSERT_TRUE(waitUntil([&] { return !side.sender().ofType(EventType::DOWNLOAD_PROGRESS).empty(); }));
  ASSERT_TRUE(manager->isDownloading());

  // The same list: the run goes on and the status says ready.
  runTask(manager->startFileDownloadThread(first));
  side.settle();
  EXPECT_TRUE(manager->isDownloading());
  EXPECT_EQ(status(), "ready");
  EXPECT_TRUE(side.sender().ofType(EventType::DOWNLOAD_INTERRUPTED).empty());

  // A new version: the run is stopped and a run of the new list completes.
  server.writeFile("docs/c.json", document("C2", "a.png").dump());
  server.setFaults({});
  check(Json::array({entry("c", "2")}));
  ASSERT_TRUE(waitUntil([&] { return firstEnded; }));
  side.settle();
  EXPECT_FALSE(side.sender().ofType(EventType::DOWNLOAD_INTERRUPTED).empty());
  EXPECT_FALSE(manager->isDownloading());
  EXPECT_EQ(status(), "ready");
  ASSERT_EQ(schedules().size(), 1u) << "only the new run announces its content";
  EXPECT_EQ(schedules()[0]["contents"][0]["id"], "C2");
  EXPECT_TRUE(present("image/a.png"));
  EXPECT_FALSE(present("image/big.png")) << "the stopped download leaves no file";
  const Json stored = runTask(manager->getUrls());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["ver"], "2");
  EXPECT_EQ(stored[0]["loaded"], true);
}

TEST_F(DownloadController, StartReplaysTheStoredPayloadOrAsksForACheckIn) {
  device->setCombinedSetting("urls", Json::array({entry("a", "1")}));
  runTask(manager->checkLastStatusAndResume());
  EXPECT_EQ(device->combinedSettings()["urls"], Json::array());
  EXPECT_TRUE(schedules().empty());
  // The check-in is due 500 ms of virtual time after the start: nothing at 499, one event at 500.
  side.advance(499);
  EXPECT_TRUE(side.sender().ofType(EventType::CHECK_IN).empty());
  side.advance(1);
  EXPECT_EQ(side.sender().ofType(EventType::CHECK_IN).size(), 1u);

  // With a payload stored, the same call takes the other path: it replays the payload marked
  // "initial" and later asks for a content download instead of a check-in.
  runTask(manager->saveContentData(Json{{"contents", Json::array({{{"id", "A"}}})}}));
  runTask(manager->updateLoadingStatus());
  side.sender().clear();
  runTask(manager->checkLastStatusAndResume());
  side.settle();
  ASSERT_EQ(schedules().size(), 1u);
  EXPECT_EQ(schedules()[0]["initial"], true);
  EXPECT_TRUE(side.sender().ofType(EventType::CONTENT_DOWNLOAD).empty());
  side.advance(10000);
  EXPECT_EQ(side.sender().ofType(EventType::CONTENT_DOWNLOAD).size(), 1u);
  EXPECT_TRUE(side.sender().ofType(EventType::CHECK_IN).empty());
}

TEST_F(DownloadController, ResumeFollowsTheStoredStatus) {
  struct Case {
    const char* status;
    bool deviceHasUrls;
    bool downloads;
  } cases[] = {{"loading", false, true}, {"ready", true, false}, {"", true, true}, {"", false, false}};
  for (const auto& c : cases) {
    runTask(storage->save("content", "status", c.status));
    device->setCombinedSetting("urls", c.deviceHasUrls ? Json::array({entry("a", "1")}) : Json::array());
    side.sender().clear();
    runTask(manager->resumeDownloading());
    runTask(manager->resumeDownloading());  // a second call within the delay gives one check
    side.advance(10000);
    EXPECT_EQ(side.sender().ofType(EventType::CONTENT_DOWNLOAD).size(), c.downloads ? 1u : 0u)
        << "status \"" << c.status << "\"";
  }
}

}  // namespace
}  // namespace korvanta

/*
 * Runs korvanta-service as a child process against a development server and checks that content is
 * downloaded, stored, replayed after a restart and moved to another folder. The fixture fills the
 * server before it starts; each test then starts the service itself, so faults can be set first.
 * Commands go in as event lines, and the answers gather in service.events, which the tests search
 * by event number. Results are also checked on disk, in the content folder and in the "content"
 * store. The network event may be written only after ISOLATE_READY has been seen.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <optional>

#include "services/constants/enums.h"
#include "support/devserver_process.h"
#include "support/service_process.h"
#include "utilities/settings_storage/box_store.h"

namespace korvanta {
namespace {

using testing::ServiceProcess;
using Json = ServiceProcess::Json;

int index(EventType type) { return eventTypeIndex(type); }

// The {{server}} mark goes out literally, as this file does not replace it. The size has to equal
// the bytes that SetUp writes for the file, 1000 for a.png and 300000 for big.png.
Json imageSource(const std::string& file, size_t size) {
  return Json{{"id", file},
              {"type", "image"},
              {"url", "{{server}}/media/" + file},
              {"save_name", file},
              {"size", size}};
}

// korvanta-service against a development server that lists one content document.
class ContentService : public ::testing::Test {
 protected:
  void SetUp() override {
    server.emplace();
    writeDevice("");
    // Brace depth matters here: nlohmann::json turns a list of pairs that begin with a string into
    // an object and other lists into an array. The extra pair of braces around a content, section
    // or schedule makes it an array of one object.
    const Json document = {
        {"contents",
         {{{"id", "main"},
           {"name", "Main"},
           {"modified_time", "1"},
           {"sections", {{{"id", "s1"}, {"sources", {imageSource("a.png", 1000), imageSource("big.png", 300000)}}}}}}}},
        {"schedules", {{{"id", "always"}, {"content_id", "main"}}}}};
    server->writeFile("contents/main.json", document.dump());
    server->writeFile("media/a.png", std::string(1000, 'a'));
    server->writeFile("media/big.png", std::string(300000, 'b'));
    ASSERT_TRUE(server->start());
  }

  // Can be called again while the server runs, to change the settings that the next check-in
  // brings. The interval of 600000 ms, ten minutes, is longer than the waits in these tests, so a
  // test that needs another check-in asks for it.
  void writeDevice(const std::string& storagePath) {
    server->writeFile("device.json", Json{{"device_id", "e2e"},
                                          {"check_in_interval", 600000},
                                          {"storage_path", storagePath},
                                          {"urls", {{{"url", "{{server}}/contents/main.json"}, {"ver", "1"}}}}}
                                             .dump());
  }

  // Starts the service; once it is ready, tells it the network is up.
  void start() {
    // A failed ASSERT leaves only this helper, not the test that called it; the test then goes on
    // and fails at its own first wait.
    ASSERT_TRUE(service.start("server_list_host = " + server->hostAndPort() + "\n"));
    service.readUntil([](const auto& events) { return ServiceProcess::has(events, index(EventType::ISOLATE_READY)); });
    service.write(ServiceProcess::eventLine(index(EventType::NETWORK_CONNECTION), false,
                                            Json{{"type", 2}, {"connected", true}}));
  }

  // Gives the first event of the type at index `after` or later, or null when the time runs out.
  // The pointer leads into service.events, so use it up before the next readUntil: a new event can
  // make the vector move its elements. Pass the size of service.events from before a command to
  // leave out events that came earlier.
  const Json* waitFor(EventType type, int timeoutMs = 20000, size_t after = 0) {
    const auto found = [&](const std::vector<Json>& events) -> const Json* {
      for (size_t i = after; i < events.size(); ++i) {
        if (events[i]["event"] == index(type)) return &events[i];
      }
      return nullptr;
    };
    service.readUntil([&](const auto& events) { return found(events) != nullptr; }, timeoutMs);
    return found(service.events);
  }

  bool logged(const std::string& message) { return ServiceProcess::has(service.events, index(EventType::LOGGING), message.c_str()); }

  QString contentFolder() const { return service.path("data/korvanta-player/contents"); }

  // The stored download status, read from a copy of the store (the running service holds its lock).
  std::string storedStatus() {
    // Destruction runs in reverse order, so the box is gone before the temporary folder under it
    // is removed.
    QTemporaryDir copy;
    QFile::copy(service.path("data/korvanta-player/content.box"), copy.filePath("content.box"));
    auto box = Box::open(copy.path().toStdString(), "content");
    return box->get("status").value_or("");
  }

  // Optional so that a test can take the server away in the middle of its run with reset().
  std::optional<testing::DevServerProcess> server;
  ServiceProcess service;
};

TEST_F(ContentService, FreshStartDownloadsStoresAndAnnouncesTheContent) {
  start();
  // The checks through `ready` all stand before the readUntil below, which may invalidate the
  // pointer.
  const Json* ready = waitFor(EventType::CONTENT_READY);
  ASSERT_NE(ready, nullptr) << "no CONTENT_READY";
  const Json& actives = (*ready)["object"]["actives"];
  ASSERT_EQ(actives.size(), 1u);
  EXPECT_EQ(actives[0]["id"], "main");
  EXPECT_EQ(actives[0]["schedule_id"], "always");
  // False marks content that came from the server in this run; the restart test expects true for
  // content replayed from the store.
  EXPECT_EQ((*ready)["object"]["initial"], false);
  EXPECT_EQ(QFile(contentFolder() + "/image/big.png").size(), 300000);
  EXPECT_EQ(storedStatus(), "ready");
  service.readUntil([&](const auto&) { return logged("Content Ready"); });  // logged once READY is handled
  EXPECT_TRUE(logged("Content Ready"));
  // With the service ended its lock is gone, so the store can be opened in place instead of
  // through a copy.
  ASSERT_TRUE(service.stop());
  auto box = Box::open(service.path("data/korvanta-player").toStdString(), "content");
  const Json payload = Json::parse(box->get("payload").value_or("{}"));
  EXPECT_EQ(payload["contents"][0]["id"], "main");
}

TEST_F(ContentService, DroppedConnectionLeavesLoadingAndNoPartialFileThenCompletes) {
  // The fault names big.png alone, with 50000 well below its 300000 bytes. The smaller a.png must
  // therefore arrive and be kept, while no part of big.png may stay behind under its final name.
  server->setFaults({"drop:/media/big.png:50000"});
  start();
  ASSERT_NE(waitFor(EventType::DOWNLOAD_INTERRUPTED), nullptr);
  // The status is read only after this message, because DOWNLOAD_INTERRUPTED by itself does not
  // show that the whole download run has ended.
  service.readUntil([&](const auto&) { return logged("Download is not completed!"); }, 10000);
  EXPECT_EQ(storedStatus(), "loading");
  EXPECT_TRUE(QFile::exists(contentFolder() + "/image/a.png"));
  EXPECT_FALSE(QFile::exists(contentFolder() + "/image/big.png"));
  EXPECT_EQ(ServiceProcess::has(service.events, index(EventType::CONTENT_READY)), false);

  server->setFaults({});
  const size_t before = service.events.size();
  // The event starts the download again without a restart or a check-in, now that the fault is
  // lifted.
  service.write(ServiceProcess::eventLine(index(EventType::CONTENT_DOWNLOAD), false));
  ASSERT_NE(waitFor(EventType::CONTENT_READY, 20000, before), nullptr);
  EXPECT_EQ(QFile(contentFolder() + "/image/big.png").size(), 300000);
  EXPECT_EQ(storedStatus(), "ready");
}

TEST_F(ContentService, RestartWithTheServerDownReplaysTheStoredContentFirst) {
  start();
  ASSERT_NE(waitFor(EventType::CONTENT_READY), nullptr);
  ASSERT_TRUE(service.stop());
  server.reset();

  // Calls service.start directly and sends no network event: the stored content has to appear
  // without one. The search below begins at index 0, so it counts on the events of the first run
  // being gone.
  ASSERT_TRUE(service.start("server_list_host = 127.0.0.1:9\n"));
  const Json* ready = waitFor(EventType::CONTENT_READY, 10000);
  ASSERT_NE(ready, nullptr);
  EXPECT_EQ((*ready)["object"]["initial"], true);
  EXPECT_EQ((*ready)["object"]["actives"][0]["id"], "main");
  // Each index keeps the first event of its kind. A request may not have been seen yet when the
  // wait ends, so the order is compared only if there is one.
  std::optional<size_t> schedule, request;
  for (size_t i = 0; i < service.events.size(); ++i) {
    const auto type = service.events[i]["event"];
    if (type == index(EventType::CONTENT_SCHEDULE) && !schedule) schedule = i;
    if ((type == index(EventType::REQUEST_SERVER) || type == index(EventType::CHECK_IN)) && !request) request = i;
  }
  ASSERT_TRUE(schedule.has_value());
  EXPECT_EQ(service.events[*schedule]["object"]["initial"], true);
  if (request) {
    EXPECT_LT(*schedule, *request) << "the stored content comes before any request";
  }
}

TEST_F(ContentService, ChangedStoragePathMovesTheContent) {
  start();
  ASSERT_NE(waitFor(EventType::CONTENT_READY), nullptr);
  QTemporaryDir storage;
  writeDevice(storage.path().toStdString());
  const size_t before = service.events.size();
  // The periodic check-in is ten minutes away, so this event makes the service fetch the changed
  // settings now.
  service.write(ServiceProcess::eventLine(index(EventType::CHECK_IN), false));
  // The new place is filled 10 s after the change is seen.
  ASSERT_NE(waitFor(EventType::CONTENT_SCHEDULE, 30000, before), nullptr);
  EXPECT_TRUE(logged("content path changed: " + storage.path().toStdString()));
  EXPECT_EQ(QFile(storage.filePath("contents/image/big.png")).size(), 300000);
  EXPECT_FALSE(QDir(contentFolder()).exists()) << "the old content folder is removed";
}

// The bundled demo set, its media drawn as the demo script draws them.
TEST(DemoContent, AFreshServiceDownloadsAndShowsTheDemoContent) {
  testing::DevServerProcess server;
  QProcess copy;
  // The "/." at the end of the source makes cp put the contents of the demo folder into the
  // existing root, not a folder named demo.
  copy.start("cp", {"-r", QStringLiteral(KORVANTA_SOURCE_DIR "/demo/."), server.rootPath()});
  ASSERT_TRUE(copy.waitForFinished(10000));
  QProcess media;
  media.start(server.rootPath() + "/make-media", {server.rootPath()});
  ASSERT_TRUE(media.waitForFinished(60000)) << "ffmpeg too slow";
  ASSERT_EQ(media.exitCode(), 0) << media.readAllStandardError().toStdString();
  ASSERT_TRUE(server.start());

  ServiceProcess service;
  ASSERT_TRUE(service.start("server_list_host = " + server.hostAndPort() + "\n"));
  service.readUntil([](const auto& events) { return ServiceProcess::has(events, index(EventType::ISOLATE_READY)); });
  service.write(ServiceProcess::eventLine(index(EventType::NETWORK_CONNECTION), false,
                                          Json{{"type", 2}, {"connected", true}}));
  // A CONTENT_READY with no active content does not count, so the wait goes on until something can
  // be shown.
  const auto ready = [](const std::vector<Json>& events) {
    for (const auto& event : events) {
      if (event["event"] == index(EventType::CONTENT_READY) && !event["object"]["actives"].empty()) return true;
    }
    return false;
  };
  service.readUntil(ready, 30000);
  // On a timeout the events seen are added to the report, each cut to 300 characters, before the
  // ASSERT ends the test.
  if (!ready(service.events)) {
    for (const auto& event : service.events) ADD_FAILURE() << event.dump().substr(0, 300);
  }
  ASSERT_TRUE(ready(service.events)) << "no active content";

  // Every media file of the set, and the web page's parts, are in place.
  const QDir served(server.rootPath() + "/media");
  // The list comes from the served folder, so media added to the demo is checked too. QFileInfo
  // gives size 0 for a missing file, which makes a file that was not downloaded fail the
  // comparison.
  for (const auto& name : served.entryList(QDir::Files)) {
    const QString type = name.endsWith(".mp4") ? "video" : "image";
    const QFileInfo local(service.path("data/korvanta-player/contents/" + type + "/" + name));
    EXPECT_EQ(local.size(), QFileInfo(served.filePath(name)).size()) << name.toStdString();
  }
  EXPECT_TRUE(QDir(service.path("data/korvanta-player/contents/web")).entryList(QDir::Files).size() >= 2);
}

}  // namespace
}  // namespace korvanta

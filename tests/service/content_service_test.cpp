/*
 * Runs korvanta-service as a real process against a development server and checks how content is
 * fetched, stored, replayed, moved and refused. A test shapes the served files or faults, starts
 * the service, tells it the network is up, and then reads its events until the expected one
 * arrives. Results are judged from three places: the events collected in `service.events`, the
 * files in the content folder, and the `content` box store on disk. The store is locked while the
 * service runs, so tests stop the service before opening it, or read a copy. Two tests without the
 * fixture cover a storage path sent as a command and the bundled demo content.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <optional>
#include <string>
#include <vector>

#include "runtime/constants/enums.h"
#include "services/file_manager.h"
#include "support/devserver_process.h"
#include "support/service_process.h"
#include "utilities/settings_storage/box_store.h"

namespace korvanta {
namespace {

using testing::ServiceProcess;
using Json = ServiceProcess::Json;

// Events carry their type as a number, so comparisons with `event["event"]` go through this.
int index(EventType type) { return eventTypeIndex(type); }

// One image entry of a content document. `size` must equal the byte count of the file put under
// media/, and `{{server}}` goes into the document literally, as a placeholder.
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
    // Created anew for each test and held in an optional, so that a test can take the server away
    // with `server.reset()`.
    server.emplace();
    writeDevice("");
    // The sizes declared here match the bytes written just below: 1000 for a.png and 300000 for
    // big.png.
    writeDocument({imageSource("a.png", 1000), imageSource("big.png", 300000)},
                  {{{"id", "always"}, {"content_id", "main"}}});
    server->writeFile("media/a.png", std::string(1000, 'a'));
    server->writeFile("media/big.png", std::string(300000, 'b'));
    ASSERT_TRUE(server->start());
  }

  // The document of content "main": one section with `sources`, shown by `schedules`.
  void writeDocument(const Json& sources, const Json& schedules) {
    // `modified_time` is the same in every document built here, so a rewritten document does not
    // announce itself as newer. The tests that call this again do so before the service starts.
    const Json document = {{"contents",
                            {{{"id", "main"},
                              {"name", "Main"},
                              {"modified_time", "1"},
                              {"sections", {{{"id", "s1"}, {"sources", sources}}}}}}},
                           {"schedules", schedules}};
    server->writeFile("contents/main.json", document.dump());
  }

  // With an empty `storagePath` the content lands in contentFolder(); a path given here moves it
  // to `contents` below that path. The running service learns of a rewritten device.json at its
  // next check-in.
  void writeDevice(const std::string& storagePath) {
    server->writeFile("device.json", Json{{"device_id", "e2e"},
                                          {"check_in_interval", 600000},
                                          {"storage_path", storagePath},
                                          {"urls", {{{"url", "{{server}}/contents/main.json"}, {"ver", "1"}}}}}
                                             .dump());
  }

  // Starts the service; once it is ready, tells it the network is up.
  void start() {
    // A failed ASSERT in a helper leaves the helper but not the calling test, which then goes on
    // to its own checks. `server` must hold a value here, so tests that have reset it call
    // `service.start()` directly.
    ASSERT_TRUE(service.start("server_list_host = " + server->hostAndPort() + "\n"));
    service.readUntil([](const auto& events) { return ServiceProcess::has(events, index(EventType::ISOLATE_READY)); });
    service.write(ServiceProcess::eventLine(index(EventType::NETWORK_CONNECTION), false,
                                            Json{{"type", 2}, {"connected", true}}));
  }

  // Waits for the first event of `type` at index `after` or later, and gives nullptr if none comes
  // in time. Passing `service.events.size()`, taken before a command is sent, leaves out what was
  // read earlier. The result points into the `service.events` vector, so use it before reading
  // more events: growth of the vector can leave it dangling.
  const Json* waitFor(EventType type, int timeoutMs = 20000, size_t after = 0) {
    const auto found = [&](const std::vector<Json>& events) -> const Json* {
      for (size_t i = after; i < events.size(); ++i) {
        if (events[i]["event"] == index(type)) return &events[i];
      }
      return nullptr;
    };
    // The search runs once more after the wait, because readUntil's predicate reports only that a
    // match exists, not where it is.
    service.readUntil([&](const auto& events) { return found(events) != nullptr; }, timeoutMs);
    return found(service.events);
  }

  // Looks at the events read so far and does not wait; wrap it in readUntil when the line may
  // still be on its way.
  bool logged(const std::string& message) { return ServiceProcess::has(service.events, index(EventType::LOGGING), message.c_str()); }
  // The first log line that holds `part`, "" when there is none.
  std::string logLineWith(const std::string& part) {
    // Matches anywhere in the message, unlike waitForLog, which wants it at the start, and does
    // not wait. A log event without a message counts as "".
    for (const auto& event : service.events) {
      if (event["event"] != index(EventType::LOGGING)) continue;
      const std::string message = event["object"].value("message", "");
      if (message.find(part) != std::string::npos) return message;
    }
    return "";
  }

  // The index of the first log line from `after` on that starts with `prefix`, waiting for it.
  std::optional<size_t> waitForLog(const std::string& prefix, size_t after = 0, int timeoutMs = 20000) {
    const auto found = [&](const std::vector<Json>& events) -> std::optional<size_t> {
      for (size_t i = after; i < events.size(); ++i) {
        if (events[i]["event"] != index(EventType::LOGGING)) continue;
        // `rfind(prefix, 0)` can match at position 0 only, which makes this a starts-with test.
        // The index returned is a position among all events, not among log lines, so it can serve
        // as `after` in a later waitFor.
        if (events[i]["object"].value("message", "").rfind(prefix, 0) == 0) return i;
      }
      return std::nullopt;
    };
    service.readUntil([&](const auto& events) { return found(events).has_value(); }, timeoutMs);
    return found(service.events);
  }

  // Where content is kept when no usable `storage_path` is set. Images lie in its `image`
  // subfolder under their `save_name`.
  QString contentFolder() const { return service.path("data/korvanta-player/contents"); }

  // The stored download status, read from a copy of the store (the running service holds its lock).
  std::string storedStatus() {
    // `box` is declared after `copy`, so it is destroyed before the temporary folder is removed. A
    // status that was never stored reads as "".
    QTemporaryDir copy;
    QFile::copy(service.path("data/korvanta-player/content.box"), copy.filePath("content.box"));
    auto box = Box::open(copy.path().toStdString(), "content");
    return box->get("status").value_or("");
  }

  // Declared before `service`, so at the end of a test the service is destroyed first and the
  // server outlives it.
  std::optional<testing::DevServerProcess> server;
  ServiceProcess service;
};

TEST_F(ContentService, FreshStartDownloadsStoresAndAnnouncesTheContent) {
  start();
  const Json* ready = waitFor(EventType::CONTENT_READY);
  ASSERT_NE(ready, nullptr) << "no CONTENT_READY";
  const Json& actives = (*ready)["object"]["actives"];
  ASSERT_EQ(actives.size(), 1u);
  EXPECT_EQ(actives[0]["id"], "main");
  EXPECT_EQ(actives[0]["schedule_id"], "always");
  // `initial` tells the two origins of content apart: false for content fetched in this run, true
  // for stored content replayed at a start.
  EXPECT_EQ((*ready)["object"]["initial"], false);
  EXPECT_EQ(QFile(contentFolder() + "/image/big.png").size(), 300000);
  EXPECT_EQ(storedStatus(), "ready");
  service.readUntil([&](const auto&) { return logged("Content Ready"); });  // logged once READY is handled
  EXPECT_TRUE(logged("Content Ready"));
  // The service has to end before its own store is opened, since it holds the lock while running.
  ASSERT_TRUE(service.stop());
  auto box = Box::open(service.path("data/korvanta-player").toStdString(), "content");
  const Json payload = Json::parse(box->get("payload").value_or("{}"));
  EXPECT_EQ(payload["contents"][0]["id"], "main");
}

TEST_F(ContentService, DroppedConnectionLeavesLoadingAndNoPartialFileThenCompletes) {
  // Only big.png is hit by the fault. a.png is listed before it and must survive as a finished
  // file, while the broken transfer may leave nothing under the final name.
  server->setFaults({"drop:/media/big.png:50000"});
  start();
  ASSERT_NE(waitFor(EventType::DOWNLOAD_INTERRUPTED), nullptr);
  // The stored status and the files are examined once this line shows the download pass has ended.
  // A timeout here does not fail by itself; the checks that follow do.
  service.readUntil([&](const auto&) { return logged("Download is not completed!"); }, 10000);
  EXPECT_EQ(storedStatus(), "loading");
  EXPECT_TRUE(QFile::exists(contentFolder() + "/image/a.png"));
  EXPECT_FALSE(QFile::exists(contentFolder() + "/image/big.png"));
  EXPECT_EQ(ServiceProcess::has(service.events, index(EventType::CONTENT_READY)), false);

  // The fault is lifted before the command goes out, so the new attempt can fetch big.png whole.
  // `before` limits the wait to events that follow the command.
  server->setFaults({});
  const size_t before = service.events.size();
  service.write(ServiceProcess::eventLine(index(EventType::CONTENT_DOWNLOAD), false));
  ASSERT_NE(waitFor(EventType::CONTENT_READY, 20000, before), nullptr);
  EXPECT_EQ(QFile(contentFolder() + "/image/big.png").size(), 300000);
  EXPECT_EQ(storedStatus(), "ready");
}

TEST_F(ContentService, AMissingFileIsFetchedByItselfOnceServedAndTheDownloadsAnswerSaysWhy) {
  // logo.png stands between the two other files, so the pass has to get beyond the failure to
  // reach big.png.
  writeDocument({imageSource("a.png", 1000), imageSource("logo.png", 500), imageSource("big.png", 300000)},
                {{{"id", "always"}, {"content_id", "main"}}});
  server->writeFile("media/logo.png", std::string(500, 'l'));
  server->setFaults({"missing:/media/logo.png"});
  start();
  // This line is the signal that the pass is over and a retry is armed, so the files checked below
  // are no longer changing.
  ASSERT_TRUE(waitForLog("Next download try in"));
  EXPECT_TRUE(QFile::exists(contentFolder() + "/image/a.png"));
  EXPECT_EQ(QFile(contentFolder() + "/image/big.png").size(), 300000) << "the file after the missing one is fetched";
  EXPECT_FALSE(QFile::exists(contentFolder() + "/image/logo.png"));
  EXPECT_FALSE(ServiceProcess::has(service.events, index(EventType::CONTENT_READY)));

  // Asks the service for its download state and returns the `object` of the answer, or a null Json
  // if none comes within 10 s. Answers are matched by `request`, so the later "after" question is
  // not satisfied by the earlier reply to "during".
  const auto downloads = [this](const std::string& request) {
    service.write(Json{{"call", "event"},
                       {"arguments",
                        {{"event", index(EventType::DEVICE_INFO)},
                         {"object", {{"type", "downloads"}}},
                         {"response", {{"topic", "t"}, {"request", request}}},
                         {"hadProcessed", false}}}}
                      .dump() +
                  "\n");
    const auto answered = [&](const std::vector<Json>& events) -> const Json* {
      for (const auto& event : events) {
        if (event["event"] == index(EventType::NOTIFICATION_RESPONSE) && event["object"].value("request", "") == request) {
          return &event;
        }
      }
      return nullptr;
    };
    service.readUntil([&](const auto& events) { return answered(events) != nullptr; }, 10000);
    const Json* reply = answered(service.events);
    return reply ? (*reply)["object"] : Json();
  };
  const Json during = downloads("during");
  EXPECT_EQ(during["type"], "downloads");
  EXPECT_EQ(during["data"]["state"], "loading");
  // Three files are listed and logo.png alone is answered with 404, which leaves two present and
  // one missing.
  EXPECT_EQ(during["data"]["files_wanted"], 3);
  EXPECT_EQ(during["data"]["files_present"], 2);
  EXPECT_EQ(during["data"]["missing"], Json::array({"logo.png"}));
  EXPECT_EQ(during["data"]["last_failure"]["http_status"], 404);
  EXPECT_TRUE(during["data"]["next_retry"].is_string()) << during.dump();

  // Served again: the content comes with no command, within the step of the wait armed then.
  server->setFaults({});
  const size_t before = service.events.size();
  const int64_t stepMs = during["data"].value("retry_step_ms", 0);
  // The time allowed is twice the reported retry step plus 10 s: a step of 5000 ms would give
  // 20000 ms. If the answer held no step, the default of 0 would leave 10 s.
  ASSERT_NE(waitFor(EventType::CONTENT_READY, static_cast<int>(2 * stepMs + 10000), before), nullptr);
  EXPECT_EQ(QFile(contentFolder() + "/image/logo.png").size(), 500);
  const Json after = downloads("after");
  EXPECT_EQ(after["data"]["state"], "ready");
  EXPECT_EQ(after["data"]["files_present"], 3);
  EXPECT_TRUE(after["data"]["next_retry"].is_null());
}

TEST_F(ContentService, RestartWithTheServerDownReplaysTheStoredContentFirst) {
  start();
  ASSERT_NE(waitFor(EventType::CONTENT_READY), nullptr);
  ASSERT_TRUE(service.stop());
  server.reset();

  // start() is not used because it reads `server`, which is empty now. No network event is sent
  // either, so what is shown has to come from the store.
  ASSERT_TRUE(service.start("server_list_host = 127.0.0.1:9\n"));
  // The search begins at index 0 and so relies on the restarted service having a fresh event list;
  // the CONTENT_READY of the first run would show `initial` as false.
  const Json* ready = waitFor(EventType::CONTENT_READY, 10000);
  ASSERT_NE(ready, nullptr);
  EXPECT_EQ((*ready)["object"]["initial"], true);
  EXPECT_EQ((*ready)["object"]["actives"][0]["id"], "main");
  // Positions of the first schedule event and the first sign of server contact. With no server
  // there may be no contact at all, in which case the order is not checked.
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
  // A new, empty folder, which the player may take over although it has no marker yet.
  QTemporaryDir storage;
  writeDevice(storage.path().toStdString());
  const size_t before = service.events.size();
  // Prompts a check-in now, so that the rewritten device.json is read without waiting for the
  // interval.
  service.write(ServiceProcess::eventLine(index(EventType::CHECK_IN), false));
  // The new place is filled 10 s after the change is seen.
  ASSERT_NE(waitFor(EventType::CONTENT_SCHEDULE, 30000, before), nullptr);
  EXPECT_TRUE(logged("content path changed: " + storage.path().toStdString()));
  // Below a configured storage path the content lies directly in `contents`, without the
  // data/korvanta-player part.
  EXPECT_EQ(QFile(storage.filePath("contents/image/big.png")).size(), 300000);
  EXPECT_FALSE(QDir(contentFolder()).exists()) << "the old content folder is removed";
}

TEST_F(ContentService, SchedulesAtBothEndsOfTheYearRangeAreShown) {
  // Today lies after year 1 and before the end of 9999, so the first two schedules, each open on
  // its other side, are active. The last two use the same extremes the other way round: one ended
  // in year 2, the other has not begun. They show that the bounds are really compared and not
  // dropped as out of range.
  writeDocument({imageSource("a.png", 1000)},
                {{{"id", "since year 1"}, {"content_id", "main"}, {"start_time", "0001-01-01T00:00:00"}},
                 {{"id", "until 9999"}, {"content_id", "main"}, {"end_time", "9999-12-31T23:59:59"}},
                 {{"id", "before year 2"}, {"content_id", "main"}, {"end_time", "0002-01-01T00:00:00Z"}},
                 {{"id", "from 9999"}, {"content_id", "main"}, {"start_time", "9999-12-31T23:59:59Z"}}});
  start();
  const Json* ready = waitFor(EventType::CONTENT_READY);
  ASSERT_NE(ready, nullptr) << "no CONTENT_READY";
  std::vector<std::string> shown;
  for (const auto& active : (*ready)["object"]["actives"]) shown.push_back(active.value("schedule_id", ""));
  EXPECT_EQ(shown, (std::vector<std::string>{"since year 1", "until 9999"}));
}

TEST_F(ContentService, ANameLongerThan255BytesIsSkippedWhileTheOtherFilesDownload) {
  // The letter takes one byte, so these names are exactly 255 and 256 bytes long, on either side
  // of the limit. Only `save_name` is long; the URLs still name c.png and d.png.
  const std::string longest(255, 'n');
  const std::string tooLong(256, 'n');
  server->writeFile("media/c.png", std::string(500, 'c'));
  server->writeFile("media/d.png", std::string(10, 'd'));
  Json longestSource = imageSource("c.png", 500);
  longestSource["save_name"] = longest;
  Json tooLongSource = imageSource("d.png", 10);
  tooLongSource["save_name"] = tooLong;
  // The refused name comes second, so the two sources after it prove that skipping does not end
  // the pass.
  writeDocument({imageSource("a.png", 1000), tooLongSource, longestSource, imageSource("big.png", 300000)},
                {{{"id", "always"}, {"content_id", "main"}}});
  start();
  ASSERT_NE(waitFor(EventType::CONTENT_READY), nullptr) << "no CONTENT_READY";
  EXPECT_EQ(QFile(contentFolder() + "/image/a.png").size(), 1000);
  EXPECT_EQ(QFile(contentFolder() + "/image/big.png").size(), 300000);
  EXPECT_EQ(QFile(contentFolder() + "/image/" + QString::fromStdString(longest)).size(), 500);
  // Three of the four sources: a.png, the 255-byte name and big.png. The count also catches a
  // shortened form of the refused name or a leftover partial file.
  EXPECT_EQ(QDir(contentFolder() + "/image").entryList(QDir::Files).size(), 3);
  const std::string skipped = logLineWith("skipped: unsafe file name");
  // The log holds the name in its JSON form, quotes included, hence the dump().
  EXPECT_NE(skipped.find(Json(tooLong).dump()), std::string::npos) << skipped;
  // A skipped name does not hold the content back, whereas a file the server fails to deliver
  // keeps the status at "loading".
  EXPECT_EQ(storedStatus(), "ready");
}

TEST_F(ContentService, AStoredFrameThatCannotBeDecodedIsDroppedAndTheStoredContentReplayed) {
  start();
  ASSERT_NE(waitFor(EventType::CONTENT_READY), nullptr);
  ASSERT_TRUE(service.stop());
  server.reset();
  // A later payload whose frame passes its checksum but holds bytes that are not UTF-8.
  QFile box(service.path("data/korvanta-player/content.box"));
  ASSERT_TRUE(box.open(QIODevice::Append));
  // encodeFrame builds a well-formed frame around the bytes, so the frame check passes and the
  // text itself is at fault: 0xff and 0xfe occur in no valid UTF-8.
  const std::string damaged = box_format::encodeFrame("payload", "{\"contents\":\"\xff\xfe\"}");
  box.write(damaged.data(), static_cast<qint64>(damaged.size()));
  box.close();
  // The length of the store before the append, which is also the offset of the bad frame. If the
  // file is now 940 bytes and the frame 40, `intact` is 900. The size is taken after close(), when
  // the buffered bytes are in the file.
  const qint64 intact = box.size() - static_cast<qint64>(damaged.size());

  ASSERT_TRUE(service.start("server_list_host = 127.0.0.1:9\n"));
  const Json* ready = waitFor(EventType::CONTENT_READY, 10000);
  ASSERT_NE(ready, nullptr);
  EXPECT_EQ((*ready)["object"]["initial"], true);
  EXPECT_EQ((*ready)["object"]["actives"][0]["id"], "main");
  const std::string dropped = logLineWith("dropped");
  EXPECT_NE(dropped.find("from offset " + std::to_string(intact)), std::string::npos) << dropped;
  EXPECT_NE(dropped.find("not valid UTF-8"), std::string::npos) << dropped;
  ASSERT_TRUE(service.stop());
  // The file is back to its exact old length: the bad frame was cut off, and the run added nothing
  // in its place.
  EXPECT_EQ(QFile(service.path("data/korvanta-player/content.box")).size(), intact);
}

// A content document that cannot be taken: the fetch fails with one error line, nothing is stored
// or shown, and the service goes on.
TEST_F(ContentService, DocumentTooDeepOrTooLargeIsRefused) {
  const std::string url = server->url("/contents/main.json");
  // 100,000 characters in all, far below the size limit, so depth is the one reason to refuse it.
  const std::string deep = std::string(50000, '[') + std::string(50000, ']');
  // The padding alone is 16,777,216 bytes and the JSON around it takes the document over 16 MB. It
  // is valid JSON, so it is refused for its size and not for its syntax.
  const std::string large = R"({"contents":[],"padding":")" + std::string(16 * 1024 * 1024, 'x') + "\"}";
  struct Case {
    const char* name;
    std::string document;
    std::vector<std::string> faults;
  };
  const std::vector<Case> cases = {
      {"nested 50,000 levels deep", R"({"contents":)" + deep + "}", {}},
      {"larger than 16 MB, announced", large, {}},
      {"larger than 16 MB, without a length", large, {"nolength:/contents/main.json"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& item = cases[i];
    SCOPED_TRACE(item.name);
    server->writeFile("contents/main.json", item.document);
    server->setFaults(item.faults);
    // The first case is fetched by the start itself, after the good document from SetUp has been
    // overwritten. The later cases reuse the running process and ask for a download.
    if (i == 0) start();
    // Taken anew for each case, since all three failures log the same prefix and an earlier one
    // would otherwise satisfy the wait.
    const size_t before = service.events.size();
    if (i > 0) service.write(ServiceProcess::eventLine(index(EventType::CONTENT_DOWNLOAD), false));
    const auto fetchFailed = [&](const std::vector<Json>& events) {
      for (size_t at = before; at < events.size(); ++at) {
        if (events[at]["event"] == index(EventType::LOGGING) && events[at]["object"]["message"].get<std::string>().rfind("Fetching :" + url, 0) == 0) {
          return true;
        }
      }
      return false;
    };
    service.readUntil(fetchFailed, 30000);
    ASSERT_TRUE(fetchFailed(service.events));
    // The event comes back in the service's output, which shows that it still handles input after
    // the refusal.
    service.write(ServiceProcess::eventLine(index(EventType::TEST_EVENT), false));
    ASSERT_NE(waitFor(EventType::TEST_EVENT, 10000, before), nullptr) << "the service goes on";
    // With a timeout of 0 this adds no real wait; it asks whether content was announced up to the
    // TEST_EVENT just seen.
    EXPECT_EQ(waitFor(EventType::CONTENT_READY, 0, before), nullptr);
    EXPECT_FALSE(QFile::exists(contentFolder() + "/image/a.png"));
  }
  ASSERT_TRUE(service.stop());
  EXPECT_EQ(Box::open(service.path("data/korvanta-player").toStdString(), "content")->get("payload").value_or(""), "");
}

TEST_F(ContentService, StoredPayloadTooDeepIsNotReplayedAndTheStartGoesOn) {
  {
    // The store is planted before the service has ever run, so its folder must be made first.
    // close() has to come before the start, because the service needs the lock. The status "ready"
    // makes the payload look like finished content.
    const std::string folder = service.path("data/korvanta-player").toStdString();
    QDir().mkpath(QString::fromStdString(folder));
    auto box = Box::open(folder, "content");
    box->put("payload", R"({"contents":)" + std::string(50000, '[') + std::string(50000, ']') + "}");
    box->put("status", "ready");
    box->close();
  }
  start();
  const Json* ready = waitFor(EventType::CONTENT_READY);
  ASSERT_NE(ready, nullptr) << "the content of the server replaces it";
  EXPECT_EQ((*ready)["object"]["actives"][0]["id"], "main");
  EXPECT_TRUE(logged("stored content payload is not a JSON object; it is not replayed"));
}

// Writes `bytes` to `folder`/`name`, making the folders on the way.
void writeFile(const QString& folder, const QString& name, const std::string& bytes) {
  // `name` may itself hold folders: for "contents/image/big.png" the folder `contents/image` is
  // made below `folder`.
  const QString path = folder + "/" + name;
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes.data(), qint64(bytes.size()));
}

// A file that cannot be opened reads as "(missing)", which keeps it distinct from an empty one.
std::string readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("(missing)");
}

// Name of the file that marks a content folder as the player's own. The tests below add or remove
// it to decide whether the player may clean or delete a folder.
const QString kMarker = QString::fromUtf8(FileManager::kContentMarker);

TEST_F(ContentService, AStoragePathThatCannotBeMadeStopsNoStart) {
  // Directories cannot be created under /proc, not even by root, so this path fails whatever
  // rights the test has.
  writeDevice("/proc/korvanta/storage");
  start();
  ASSERT_NE(waitFor(EventType::CONTENT_READY), nullptr);
  EXPECT_TRUE(waitForLog("storage_path refused: \"/proc/korvanta/storage\" is not usable").has_value());
  EXPECT_EQ(QFile(contentFolder() + "/image/big.png").size(), 300000) << "the content stays in the support directory";
  ASSERT_TRUE(service.stop());

  // The stored setting is read before anything else at the next start, which still reaches
  // the server, so that a corrected setting can arrive.
  const auto checkIns = [&] { return server->requests().filter("/check-in/").size(); };
  // Counted after the stop, so any increase comes from the second run.
  const auto before = checkIns();
  start();
  // start() waits for this event but does not assert it, so a start that hung on the bad setting
  // would show up here.
  EXPECT_TRUE(ServiceProcess::has(service.events, index(EventType::ISOLATE_READY)));
  service.readUntil([&](const auto&) { return checkIns() > before; }, 10000);
  EXPECT_GT(checkIns(), before);
  EXPECT_TRUE(waitForLog("storage_path refused: \"/proc/korvanta/storage\" is not usable").has_value());
}

TEST_F(ContentService, AFolderOfSomeoneElseIsRefusedAndKeepsEveryFile) {
  QTemporaryDir other;
  // A decoy with the name of a wanted file too: taken over, it would count as downloaded.
  const std::vector<std::pair<QString, std::string>> decoys = {
      {"contents/image/big.png", "not the player's"},
      {"contents/notes.txt", "notes"},
      {"contents/web/page.html", "<p>"}};
  // The folder holds a `contents` directory but no marker, which is what makes it someone else's.
  for (const auto& [name, bytes] : decoys) writeFile(other.path(), name, bytes);
  writeDevice(other.path().toStdString());
  start();
  ASSERT_NE(waitFor(EventType::CONTENT_READY), nullptr);
  EXPECT_TRUE(waitForLog("storage_path refused: \"" + other.path().toStdString() + "\" is not usable").has_value());
  EXPECT_EQ(QFile(contentFolder() + "/image/big.png").size(), 300000);
  for (const auto& [name, bytes] : decoys) EXPECT_EQ(readFile(other.filePath(name)), bytes) << name.toStdString();
  // A refusal leaves no trace: neither the marker nor a working folder is added to the foreign
  // directory.
  EXPECT_FALSE(QFile::exists(other.filePath("contents/" + kMarker)));
  EXPECT_FALSE(QFile::exists(other.filePath("tmp")));
}

TEST_F(ContentService, OnlyAMarkedFolderIsCleanedOrLeftBehindDeleted) {
  QTemporaryDir first, second;
  // A content folder of an earlier run, with a file that no content names any more.
  writeFile(first.path(), "contents/" + kMarker, "");
  writeFile(first.path(), "contents/image/stale.png", "stale");
  writeDevice(first.path().toStdString());
  start();
  ASSERT_NE(waitFor(EventType::CONTENT_READY), nullptr);
  EXPECT_EQ(QFile(first.filePath("contents/image/big.png")).size(), 300000);
  EXPECT_FALSE(QFile::exists(first.filePath("contents/image/stale.png"))) << "cleaned as before";
  EXPECT_TRUE(QFile::exists(first.filePath("contents/" + kMarker)));

  // Without its marker the folder is not the player's any more: a move leaves it as it is.
  ASSERT_TRUE(QFile::remove(first.filePath("contents/" + kMarker)));
  writeFile(first.path(), "contents/decoy.txt", "decoy");
  writeDevice(second.path().toStdString());
  const size_t before = service.events.size();
  service.write(ServiceProcess::eventLine(index(EventType::CHECK_IN), false));
  const auto moved = waitForLog("content path changed: " + second.path().toStdString(), before);
  ASSERT_TRUE(moved);
  // Searched from `before` and not from `*moved`, so the test does not depend on which of the two
  // lines is logged first.
  EXPECT_TRUE(waitForLog("Not deleting " + first.path().toStdString() + "/contents:", before).has_value());
  // Starting at the move's log line rules out a schedule event that belongs to the old folder.
  ASSERT_NE(waitFor(EventType::CONTENT_SCHEDULE, 30000, *moved), nullptr);
  EXPECT_EQ(QFile(second.filePath("contents/image/big.png")).size(), 300000);
  EXPECT_EQ(readFile(first.filePath("contents/decoy.txt")), "decoy");
  // Even the player's own download stays behind, since the folder is kept or deleted as a whole.
  EXPECT_EQ(QFile(first.filePath("contents/image/big.png")).size(), 300000);
}

// A "storage_path" as one DEVICE_LOADED command gives it.
TEST(StoragePathCommand, RelativeOrNonTextPathsAreRefused) {
  // The service runs in `place`/work, so ".." would resolve to `place` and "relative/dir" to a
  // folder inside `work`. Both are checked for new entries at the end.
  QTemporaryDir place;
  ASSERT_TRUE(QDir(place.path()).mkpath("work"));
  ServiceProcess service;
  // The working directory, with a folder above it that ".." would reach.
  service.process().setWorkingDirectory(place.filePath("work"));
  ASSERT_TRUE(service.start());
  service.readUntil([](const auto& events) { return ServiceProcess::has(events, index(EventType::ISOLATE_READY)); });
  const auto loggedStart = [&](const std::string& prefix) {
    for (const auto& event : service.events) {
      if (event["event"] == index(EventType::LOGGING) && event["object"].value("message", "").rfind(prefix, 0) == 0) {
        return true;
      }
    }
    return false;
  };
  // Two relative paths and one value that is not text. The settings are handed over directly in a
  // DEVICE_LOADED event, so neither a server nor a network is needed.
  for (const Json& value : {Json(".."), Json("relative/dir"), Json(5)}) {
    SCOPED_TRACE(value.dump());
    service.write(ServiceProcess::eventLine(
        index(EventType::DEVICE_LOADED), false,
        Json{{"initial", false}, {"old-settings", Json::object()}, {"settings", {{"storage_path", value}}}}));
    // dump() keeps the JSON form: quotes around "..", none around 5. The prefix stops at "is not",
    // so the reason after it may differ, and each value gives a distinct prefix that an earlier
    // refusal cannot match.
    const std::string refusal = "storage_path refused: " + value.dump() + " is not";
    service.readUntil([&](const auto&) { return loggedStart(refusal); });
    EXPECT_TRUE(loggedStart(refusal));
  }
  EXPECT_FALSE(loggedStart("content path changed"));
  ASSERT_TRUE(service.stop());
  EXPECT_EQ(QDir(place.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"work"});
  EXPECT_TRUE(QDir(place.filePath("work")).isEmpty());
  // After the refusals the default folder is still the one in use.
  EXPECT_TRUE(QDir(service.path("data/korvanta-player/contents/web")).exists());
}

// The bundled demo set, its media drawn as the demo script draws them.
TEST(DemoContent, AFreshServiceDownloadsAndShowsTheDemoContent) {
  testing::DevServerProcess server;
  QProcess copy;
  // The trailing "/." makes cp copy the contents of demo into the server's root and not the folder
  // itself, so make-media is found directly below the root.
  copy.start("cp", {"-r", QStringLiteral(KORVANTA_SOURCE_DIR "/demo/."), server.rootPath()});
  ASSERT_TRUE(copy.waitForFinished(10000));
  QProcess media;
  // The media must be complete before the server starts and the service asks for them. The script
  // needs ffmpeg, and up to a minute is allowed for it.
  media.start(server.rootPath() + "/make-media", {server.rootPath()});
  ASSERT_TRUE(media.waitForFinished(60000)) << "ffmpeg too slow";
  ASSERT_EQ(media.exitCode(), 0) << media.readAllStandardError().toStdString();
  ASSERT_TRUE(server.start());

  ServiceProcess service;
  ASSERT_TRUE(service.start("server_list_host = " + server.hostAndPort() + "\n"));
  service.readUntil([](const auto& events) { return ServiceProcess::has(events, index(EventType::ISOLATE_READY)); });
  service.write(ServiceProcess::eventLine(index(EventType::NETWORK_CONNECTION), false,
                                          Json{{"type", 2}, {"connected", true}}));
  // A CONTENT_READY with no active content does not count, so the wait goes on until something is
  // really shown.
  const auto ready = [](const std::vector<Json>& events) {
    for (const auto& event : events) {
      if (event["event"] == index(EventType::CONTENT_READY) && !event["object"]["actives"].empty()) return true;
    }
    return false;
  };
  service.readUntil(ready, 30000);
  if (!ready(service.events)) {
    // On a timeout each event is reported, cut to 300 characters, before the fatal check below
    // ends the test, so the log shows how far the service got.
    for (const auto& event : service.events) ADD_FAILURE() << event.dump().substr(0, 300);
  }
  ASSERT_TRUE(ready(service.events)) << "no active content";

  // Every media file of the set, and the web page's parts, are in place.
  const QDir served(server.rootPath() + "/media");
  for (const auto& name : served.entryList(QDir::Files)) {
    // Videos and images are stored in separate folders: clip.mp4 would be looked for in
    // contents/video, any other name in contents/image.
    const QString type = name.endsWith(".mp4") ? "video" : "image";
    const QFileInfo local(service.path("data/korvanta-player/contents/" + type + "/" + name));
    // QFileInfo gives size 0 for a file that does not exist, so a missing download fails here as
    // well.
    EXPECT_EQ(local.size(), QFileInfo(served.filePath(name)).size()) << name.toStdString();
  }
  EXPECT_TRUE(QDir(service.path("data/korvanta-player/contents/web")).entryList(QDir::Files).size() >= 2);
}

}  // namespace
}  // namespace korvanta

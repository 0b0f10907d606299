// The dispatcher's handlers around content: downloads, schedules, queries, clearing, folders.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "services/content_scheduler.h"
#include "services/korvanta/event_dispatcher.h"
#include "runtime/task.h"
#include "support/run_task.h"
#include "support/virtual_side.h"
#include "support/worker_services.h"

namespace korvanta {
namespace {

using testing::runTask;

// The tests hand events to the dispatcher one at a time and read what came of them from a
// recording sender, the stored payload and the files under the content path. Events the handlers
// send are only recorded, so a test that wants the next step dispatches the recorded event itself.
// Delays run on a virtual clock, so a delayed event shows up only after side.advance has passed
// its due time. The document list below is part of the device's settings, and it is what gives the
// worker something to download.
const Json kUrls = Json::array({{{"url", "http://127.0.0.1:9/doc.json"}, {"ver", "1"}}});

class ContentHandlers : public ::testing::Test {
 protected:
  ContentHandlers()
      : services(side, {{"device_id", "d-1"},
                        {"urls", kUrls},
                        {"schedules", {{{"id", "dev"}, {"content_id", "A"}}}},
                        {"install_apps", Json::array()}}) {}

  // Runs the handler as a task and lets the ready work finish. Settling leaves the virtual clock
  // where it is, so the tests count their delays from the dispatch.
  void dispatch(EventType type, Json object = nullptr, Json response = nullptr) {
    spawn(eventInIsolate(std::make_shared<Event>(type, std::move(object), std::move(response))));
    side.settle();
  }
  size_t count(EventType type) const { return side.sender().ofType(type).size(); }
  // Null when nothing of that type was sent, so a comparison with a real value fails instead of
  // reading the back of an empty list.
  Json last(EventType type) const {
    const auto sent = side.sender().ofType(type);
    return sent.empty() ? Json() : sent.back().event->object;
  }
  // Looks for the whole message text, not a part of it, in the logs recorded since the sender was
  // last cleared.
  bool logged(const std::string& message) const {
    for (const auto& log : side.sender().logs()) {
      if (log.value("message", "") == message) return true;
    }
    return false;
  }
  // Creates the parent folders first, because opening a file for writing does not make them. A
  // failed ASSERT leaves only this helper, and the test itself goes on.
  void touch(const std::string& relative) {
    const QString path = QString::fromStdString(services.files->contentPath() + "/" + relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
  }
  bool present(const std::string& relative) const {
    return QFile::exists(QString::fromStdString(services.files->contentPath() + "/" + relative));
  }

  // Must stay above services, which is built from it: members are constructed in this order and
  // destroyed in reverse.
  testing::VirtualSide side;
  testing::WorkerServices services;
};

TEST_F(ContentHandlers, DownloadsWaitForTheNetwork) {
  dispatch(EventType::CONTENT_DOWNLOAD);
  EXPECT_FALSE(services.content->isDownloading());
  EXPECT_EQ(count(EventType::DOWNLOAD_PROGRESS), 0u);

  // No status stored yet and the device lists documents: a download check 10 s later.
  dispatch(EventType::NETWORK_CONNECTION, {{"type", 2}, {"connected", true}});
  EXPECT_TRUE(logged("Connection Online"));
  // One millisecond short of the delay and then the last one, which pins the wait at exactly 10000
  // ms.
  side.advance(9999);
  EXPECT_EQ(count(EventType::CONTENT_DOWNLOAD), 0u);
  side.advance(1);
  EXPECT_EQ(count(EventType::CONTENT_DOWNLOAD), 1u);

  dispatch(EventType::NETWORK_CONNECTION, {{"type", 4}, {"connected", false}});
  EXPECT_EQ(count(EventType::DOWNLOAD_INTERRUPTED), 1u);
  EXPECT_TRUE(logged("Connection Offline"));
}

TEST_F(ContentHandlers, ChangedSchedulesAreStoredAndReloaded) {
  // One schedule comes from a document's data ("doc") and one from the device's settings ("dev").
  // The stored payload must join both, the document's first.
  runTask(services.content->saveUrls(Json::array({{{"url", "u"}, {"data", {{"schedules", {{{"id", "doc"}}}}}}}})));
  const Json settings = services.device->combinedSettings();
  Json old = settings;
  // Emptying the old list makes the schedules the only difference between the two settings.
  old["schedules"] = Json::array();
  dispatch(EventType::DEVICE_CHANGED, {{"old-settings", old}, {"settings", settings}});
  side.settle();
  const Json payload = runTask(services.content->loadContentData());
  ASSERT_EQ(payload["schedules"].size(), 2u);
  EXPECT_EQ(payload["schedules"][0]["id"], "doc");
  EXPECT_EQ(payload["schedules"][1]["id"], "dev");
  EXPECT_EQ(services.storedStatus(), "loading");
  side.advance(500);
  EXPECT_EQ(count(EventType::CONTENT_DOWNLOAD), 1u);
}

TEST_F(ContentHandlers, ScheduleAnnouncesReadyContentAndItsStatus) {
  // The schedule points at content A through content_id. The push_status inside the content's
  // setting is the number reported once the content is ready.
  const Json data = {{"contents", {{{"id", "A"}, {"name", "Alpha"}, {"setting", {{"push_status", 7}}}}}},
                     {"schedules", {{{"id", "s"}, {"content_id", "A"}, {"layer", 3}}}},
                     {"initial", true}};
  dispatch(EventType::CONTENT_SCHEDULE, data);
  side.advance(1000);
  ASSERT_EQ(count(EventType::CONTENT_READY), 1u);
  const Json ready = last(EventType::CONTENT_READY);
  EXPECT_EQ(ready["initial"], true);
  EXPECT_EQ(ready["actives"][0]["schedule_id"], "s");

  // The sender has only recorded CONTENT_READY, so the test delivers it by hand. Clearing first
  // keeps the earlier logs and events out of the checks below.
  side.sender().clear();
  dispatch(EventType::CONTENT_READY, ready);
  const Json log = side.sender().logs().back();
  // The numeric layer 3 is logged as the text "3", and the layer_mode that was not set as an empty
  // text.
  EXPECT_EQ(log["message"], "Content Ready");
  EXPECT_EQ(log["payload"]["contents"][0],
            (Json{{"id", "A"}, {"name", "Alpha"}, {"layer", "3"}, {"layer_mode", ""}, {"schedule_id", "s"}}));
  EXPECT_EQ(count(EventType::NOTIFICATION_STATUS), 0u) << "an initial status waits 2 s";
  side.advance(2000);
  EXPECT_EQ(last(EventType::NOTIFICATION_STATUS), (Json{{"status", 7}}));

  // Queries answer from the scheduler's lists and the stored payload.
  runTask(services.content->saveContentData(Json{{"contents", Json::array()}, {"mark", 1}}));
  // The response must be given, since a DEVICE_INFO without one is not answered. Clearing first
  // makes sure the reply read is the one to this query.
  const auto query = [&](const char* type) {
    side.sender().clear();
    dispatch(EventType::DEVICE_INFO, type, Json{{"topic", "t"}});
    return last(EventType::NOTIFICATION_RESPONSE)["data"];
  };
  EXPECT_EQ(query("schedules")[0]["id"], "s");
  EXPECT_EQ(query("active_schedules")[0]["id"], "s");
  EXPECT_EQ(query("active_contents")[0]["id"], "A");
  EXPECT_EQ(query("contents")["mark"], 1);
  ContentScheduler::stopTimer();
}

TEST_F(ContentHandlers, PlayerStartedReplaysTheWorkersState) {
  dispatch(EventType::PLAYER_STARTED);
  EXPECT_EQ(last(EventType::DEVICE_UI_UPDATE)["initial"], true);
  EXPECT_EQ(last(EventType::DEVICE_UI_UPDATE)["settings"]["device_id"], "d-1");
  side.advance(100);
  EXPECT_EQ(last(EventType::CONTENT_READY)["initial"], true);
  // 1000 ms after the start in total: 100 from the step above and 900 here.
  side.advance(900);
  EXPECT_EQ(count(EventType::INSTALL_APP), 1u);
  EXPECT_EQ(count(EventType::CHECK_IN), 1u) << "nothing stored: a check-in is asked for";
}

TEST(ContentHandlersBeforeStart, PlayerStartedBeforeTheServicesDoesNothing) {
  testing::VirtualSide side;
  spawn(eventInIsolate(std::make_shared<Event>(EventType::PLAYER_STARTED)));
  // Twice the 1000 ms within which the started worker above has sent its events, so a delayed one
  // would show as well.
  side.advance(2000);
  EXPECT_TRUE(side.sender().sent.empty());
}

TEST_F(ContentHandlers, ClearByType) {
  struct Case {
    const char* type;
    // What must survive each clear. For "contents" the payload and the device's schedules go,
    // while the image file and the device_id stay.
    bool payloadKept, filesKept, schedulesKept, settingsKept;
  } cases[] = {
      {"contents", false, true, false, true},
      {"downloads", true, false, false, true},
      {"all", false, false, true, false},
      {"unknown", true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Every round puts the settings, the payload and the file back, because the round before may
    // have removed them.
    runTask(services.storage->saveMap("device", "settings", {{"device_id", "d-1"}, {"schedules", {{{"id", "dev"}}}}}));
    runTask(services.content->saveContentData(Json{{"contents", Json::array({{{"id", "A"}}})}}));
    touch("image/a.png");
    side.sender().clear();
    dispatch(EventType::CLEAR, c.type);
    side.settle();
    EXPECT_EQ(runTask(services.content->loadContentData()).empty(), !c.payloadKept);
    EXPECT_EQ(present("image/a.png"), c.filesKept);
    // The web folder must exist after every type, including those that remove the files.
    EXPECT_TRUE(QDir(QString::fromStdString(services.files->contentPath() + "/web")).exists());
    // Removing the files takes the script with them, so exactly one MOVE_ASSET has to ask for it
    // again.
    EXPECT_EQ(count(EventType::MOVE_ASSET), c.filesKept ? 0u : 1u);
    const Json stored = runTask(services.storage->getMap("device", "settings", Json::object()));
    EXPECT_EQ(stored.contains("device_id"), c.settingsKept);
    // When the settings themselves are gone there are no schedules left to look at, so the flag in
    // the "all" row is not checked.
    if (c.settingsKept) {
      EXPECT_EQ(stored.value("schedules", Json::array()).empty(), !c.schedulesKept);
    }
  }
}

TEST_F(ContentHandlers, DeviceLoadedRestoresTheScriptAndMovesTheContent) {
  const Json settings = services.device->combinedSettings();
  dispatch(EventType::DEVICE_LOADED, {{"initial", true}, {"old-settings", Json::object()}, {"settings", settings}});
  ASSERT_EQ(count(EventType::MOVE_ASSET), 1u);
  EXPECT_EQ(last(EventType::MOVE_ASSET),
            (Json{{"filename", "korvanta.js"}, {"path", services.files->contentPath() + "/web"}}));
  EXPECT_EQ(count(EventType::CONTENT_DOWNLOAD), 0u) << "the same place: nothing moves";

  // With the script present in the old folder, a new MOVE_ASSET can only come from its absence in
  // the new one.
  touch("web/korvanta.js");
  touch("image/a.png");
  // Read before the event, because afterwards contentPath() already names the new place.
  const std::string oldContent = services.files->contentPath();
  QTemporaryDir place;
  Json moved = settings;
  moved["storage_path"] = place.path().toStdString();
  side.sender().clear();
  dispatch(EventType::DEVICE_LOADED, {{"initial", false}, {"old-settings", settings}, {"settings", moved}});
  EXPECT_EQ(services.files->contentPath(), place.path().toStdString() + "/contents");
  EXPECT_FALSE(QDir(QString::fromStdString(oldContent)).exists());
  EXPECT_TRUE(QDir(place.filePath("contents/video")).exists());
  EXPECT_TRUE(logged("content path changed: " + place.path().toStdString()));
  EXPECT_EQ(count(EventType::MOVE_ASSET), 1u) << "the script is missing in the new place";
  side.advance(10000);
  EXPECT_EQ(last(EventType::CONTENT_DOWNLOAD), true);
}

}  // namespace
}  // namespace korvanta

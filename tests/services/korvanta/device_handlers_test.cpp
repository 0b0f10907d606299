// The dispatcher's handlers around the device: timers, queries, clearing and connectivity.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "services/device.h"
#include "services/proof_of_play/proof_of_play.h"
#include "services/korvanta/event_dispatcher.h"
#include "runtime/task.h"
#include "support/run_task.h"
#include "support/virtual_side.h"
#include "support/worker_services.h"
#include "utilities/http_service/connection_status_singleton.h"
#include "utilities/http_service/http_service.h"
#include "utilities/http_service/providers/client_http_service_provider.h"
#include "utilities/settings_storage/providers/box_settings_storage_provider.h"
#include "utilities/settings_storage/settings_storage.h"

namespace korvanta {
namespace {

using testing::runTask;

// These tests send the dispatcher events about the device and check the answers, logs and timers
// that follow, all in virtual time with a recording sender. Each event is spawned as a task and
// settled, and what it sent is then read back with its virtual timestamp. Recorded events are not
// delivered again, so a cadence stops after one step unless the test dispatches the next event.
// The settings hold a plain broker password and a logging key so that the queries have something
// to hide. The storage and device pointers are copied out of services, which in turn is built from
// side, so the members must keep their order.
class DeviceHandlers : public ::testing::Test {
 protected:
  DeviceHandlers()
      : services(side,
                 {{"device_id", "d-9"},
                  {"server_interval", 3600000},
                  {"check_in_interval", 60000},
                  {"endpoints", {"http://127.0.0.1:9/in/"}},
                  {"notification", {{"host", "broker"}, {"password", "plain"}}},
                  {"remote_logging", {{"key", "secret"}}},
                  {"install_apps", Json::array()}},
                 Json{{"app_ver", "2.0"}, {"app_name", "korvanta-player"}}),
        storage(services.storage),
        device(services.device) {}

  // Leaves the virtual clock alone: only ready work runs, and delayed events wait for
  // side.advance.
  void dispatch(EventType type, Json object = nullptr, Json response = nullptr) {
    spawn(eventInIsolate(std::make_shared<Event>(type, std::move(object), std::move(response))));
    side.settle();
  }
  // Pairs each event with the time it left, so one comparison of lists checks both the times and
  // that nothing else of the type was sent.
  std::vector<std::pair<EventType, int64_t>> sent(EventType type) const {
    std::vector<std::pair<EventType, int64_t>> result;
    for (const auto& item : side.sender().ofType(type)) result.emplace_back(type, item.atMs);
    return result;
  }
  // Asks a DEVICE_INFO question and returns the whole answer with topic, type and data. It clears
  // the sender first, so anything recorded before the call is lost to the test. Without an answer
  // it returns null after a failed check, because ASSERT cannot be used in a function that returns
  // a value.
  Json reply(Json object) {
    side.sender().clear();
    dispatch(EventType::DEVICE_INFO, std::move(object), Json{{"topic", "reply/1"}});
    const auto responses = side.sender().ofType(EventType::NOTIFICATION_RESPONSE);
    EXPECT_EQ(responses.size(), 1u);
    return responses.empty() ? Json() : responses[0].event->object;
  }

  testing::VirtualSide side;
  testing::WorkerServices services;
  std::shared_ptr<SettingsStorageService> storage;
  std::shared_ptr<Device> device;
};

TEST_F(DeviceHandlers, DeviceInfoAnswersByType) {
  struct Case {
    Json object;
    // The type named in the answer, which differs from the question when that gives none: a null
    // object is answered as "setting".
    const char* type;
    std::vector<const char*> present;
    std::vector<const char*> absent;
  };
  // The "setting" answer leaves out three keys by default. A list of excludes in the question
  // takes the place of that default, so an empty one brings remote_logging and notification back.
  // The "specs" row shows a list of its own removing just app_ver.
  const std::vector<Case> cases = {
      {nullptr, "setting", {"device_id"}, {"remote_logging", "notification", "install_apps"}},
      {"setting", "setting", {"device_id"}, {"remote_logging", "notification", "install_apps"}},
      {{{"type", "setting"}, {"excludes", Json::array()}}, "setting", {"remote_logging", "notification"}, {}},
      {"setting_all", "setting_all", {"remote_logging", "notification", "install_apps"}, {}},
      {{{"type", "specs"}, {"excludes", {"app_ver"}}}, "specs", {"app_name"}, {"app_ver", "device_id"}},
      {"post", "post", {"device_id", "check-in-server", "app_ver"}, {}},
  };
  for (const auto& item : cases) {
    const Json answer = reply(item.object);
    EXPECT_EQ(answer["topic"], "reply/1");
    EXPECT_EQ(answer["type"], item.type);
    for (const char* key : item.present) EXPECT_TRUE(answer["data"].contains(key)) << item.type << " " << key;
    for (const char* key : item.absent) EXPECT_FALSE(answer["data"].contains(key)) << item.type << " " << key;
  }
  EXPECT_EQ(device->appSpec()["app_ver"], "2.0");  // the exclusion worked on a copy
  // An unknown type is still answered, with null data, whereas "server" gives an empty object
  // here.
  EXPECT_TRUE(reply("nonsense")["data"].is_null());
  EXPECT_EQ(reply("server")["data"], Json::object());
}

// Plays the display reports reach the journal with the device's identity, and DEVICE_INFO
// "plays" answers their report.
TEST_F(DeviceHandlers, PlayRecordsAreJournaledAndReportedByDeviceInfo) {
  // The journal gets its own folder below the services' one, and the device from which the records
  // take their device_id.
  auto plays = std::make_shared<ProofOfPlay>(std::filesystem::path(services.folder()) / "plays", device);
  // Needed before the first PLAY_RECORD, since this is how the service becomes known to the worker
  // side.
  side.side().locator().registerSingleton<ProofOfPlay>(plays);
  // Taken from the virtual wall clock, so the play's time agrees with the worker's own idea of
  // now.
  const std::string start = isoUtcMs(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         side.clock().wallNow().time_since_epoch()).count());
  dispatch(EventType::PLAY_RECORD,
           Json{{"phase", "start"},
                {"play", {{"id", "p1"}, {"content_id", "c"}, {"source", "s"}, {"type", "image"}, {"start", start}}}});
  // The end carries only the id and the results, and is joined to its start by "p1". The end time
  // equals the start on purpose of the numbers below: the reported 4.0 seconds can only come from
  // the duration of 4000 ms.
  dispatch(EventType::PLAY_RECORD,
           Json{{"phase", "end"}, {"play", {{"id", "p1"}, {"end", start}, {"duration", 4000}, {"complete", true}}}});
  dispatch(EventType::PLAY_RECORD, Json{{"phase", "middle"}});  // skipped with a warning
  // Two halves make one record, and the unknown phase adds none.
  ASSERT_EQ(plays->journal().records(), 1u);
  EXPECT_EQ(plays->journal().all()[0]["device_id"], "d-9");

  const Json answer = reply(Json{{"type", "plays"}});
  EXPECT_EQ(answer["type"], "plays");
  ASSERT_EQ(answer["data"]["sources"].size(), 1u) << answer.dump();
  EXPECT_EQ(answer["data"]["sources"][0]["plays"], 1);
  EXPECT_EQ(answer["data"]["sources"][0]["seconds"], 4.0);
  EXPECT_EQ(answer["data"]["journal"]["records"], 1);
}

TEST_F(DeviceHandlers, DeviceInfoHidesAPlainBrokerPassword) {
  EXPECT_EQ(reply("setting_all")["data"]["notification"]["password"], "***");
  // The mask goes into the answer only, and the device keeps the real password for its own use.
  EXPECT_EQ(device->combinedSettings()["notification"]["password"], "plain");
  // An enciphered password is not readable anyway and stays as it is.
  runTask(device->updateSettings(Json::array()));
  // Writes the changed settings straight into the storage and loads them again, so the answer
  // below comes from what the device read back.
  Json settings = device->deviceSettings();
  settings["notification"] = {{"password", "QUJD"}, {"encrypted", true}};
  runTask(storage->saveMap("device", "settings", settings));
  runTask(device->loadSettings(false));
  EXPECT_EQ(reply("setting_all")["data"]["notification"]["password"], "QUJD");
}

TEST_F(DeviceHandlers, DeviceInfoWithoutAResponseDoesNothing) {
  dispatch(EventType::DEVICE_INFO, "setting");
  // Looks at everything sent, logs included, not just at the missing answer.
  EXPECT_TRUE(side.sender().sent.empty());
}

TEST_F(DeviceHandlers, DeviceChangedSchedulesCheckIns) {
  const Json oldSettings = device->combinedSettings();
  Json newSettings = oldSettings;
  // Only the event says 90000, while the device itself still holds 60000. The check-in must follow
  // the device's value.
  newSettings["check_in_interval"] = 90000;
  dispatch(EventType::DEVICE_CHANGED, {{"old-settings", oldSettings}, {"settings", newSettings}});
  side.advance(59999);  // the device's own interval (the stored one), spread by up to a tenth
  EXPECT_TRUE(sent(EventType::CHECK_IN).empty());
  // 59999 + 6001 = 66000 ms, the interval of 60000 plus its largest spread of 6000, so the
  // check-in has left by now whatever was drawn.
  side.advance(6001);
  ASSERT_EQ(sent(EventType::CHECK_IN).size(), 1u);
  EXPECT_LE(sent(EventType::CHECK_IN)[0].second, 66000);

  side.sender().clear();
  // A check-in server set by hand has to give way when the endpoints change, which the nullopt
  // below shows.
  device->setCheckInServer("http://forced/");
  newSettings = oldSettings;
  newSettings["endpoints"] = {"http://other/"};
  const int64_t start = side.clock().elapsedMs();
  dispatch(EventType::DEVICE_CHANGED, {{"old-settings", oldSettings}, {"settings", newSettings}});
  EXPECT_EQ(device->checkInServer(), std::nullopt);
  ASSERT_EQ(side.sender().logs().size(), 1u);
  EXPECT_EQ(side.sender().logs()[0]["message"], "change endpoints: [\"http://127.0.0.1:9/in/\"]");
  side.advance(10000);
  // Changed endpoints bring a check-in after a fixed 10 s, with no random spread, so the exact
  // time can be compared.
  EXPECT_EQ(sent(EventType::CHECK_IN),
            (std::vector<std::pair<EventType, int64_t>>{{EventType::CHECK_IN, start + 10000}}));
}

TEST_F(DeviceHandlers, DeviceLoadedSendsTheApplicationsToInstall) {
  Json settings = device->combinedSettings();
  // Only the event's settings name an application, as the device's own list is empty. The
  // INSTALL_APP sent 1 s later must carry the event's list.
  settings["install_apps"] = {"x.msi"};
  dispatch(EventType::DEVICE_LOADED, {{"initial", false}, {"old-settings", device->combinedSettings()}, {"settings", settings}});
  side.advance(999);
  EXPECT_TRUE(sent(EventType::INSTALL_APP).empty());
  side.advance(1);
  ASSERT_EQ(sent(EventType::INSTALL_APP).size(), 1u);
  EXPECT_EQ(side.sender().ofType(EventType::INSTALL_APP)[0].event->object, Json({"x.msi"}));
}

TEST_F(DeviceHandlers, RequestServerRepeatsAfterTheServerInterval) {
  // No server list host is configured: the request itself does nothing, the timers still run.
  dispatch(EventType::REQUEST_SERVER);
  side.advance(3600000);
  // The check-in leaves 500 ms after the request. It appears once in the whole hour because the
  // recorded event is never dispatched, so nothing arms another.
  EXPECT_EQ(sent(EventType::CHECK_IN), (std::vector<std::pair<EventType, int64_t>>{{EventType::CHECK_IN, 500}}));
  EXPECT_EQ(sent(EventType::REQUEST_SERVER),
            (std::vector<std::pair<EventType, int64_t>>{{EventType::REQUEST_SERVER, 3600000}}));
}

TEST_F(DeviceHandlers, ServerIntervalsBelowTenSecondsCountAsTen) {
  struct Case {
    Json value;
    int64_t delay;
    // The text after the setting's name, which the check puts in front.
    const char* warning;  // none when the value is taken as it is
  };
  const std::vector<Case> cases = {
      {0, 10000, " 0 ms is below 10000 ms: using 10000 ms"},
      {-1, 10000, " -1 ms is below 10000 ms: using 10000 ms"},
      {9999, 10000, " 9999 ms is below 10000 ms: using 10000 ms"},
      {10000, 10000, nullptr},
      {45000, 45000, nullptr},
  };
  // The check-in is scheduled when its interval changes (and after every check-in), the server
  // request after each request.
  for (const std::string key : {"server_interval", "check_in_interval"}) {
    // The two settings share the table but not the trigger, the event to wait for or the spread.
    const bool serverList = key == "server_interval";
    const EventType type = serverList ? EventType::REQUEST_SERVER : EventType::CHECK_IN;
    for (const auto& item : cases) {
      Json settings = device->combinedSettings();
      settings[key] = item.value;
      // Puts the value into the device itself, since the delay is worked out from its settings and
      // not from those in the event.
      device->loadEventObject({{"settings", settings}});
      // Three rounds: the delay holds each time, the warning is given once.
      for (int round = 0; round < 3; ++round) {
        side.sender().clear();
        // The clock runs on through all cases and rounds, so each delay is measured from its own
        // start.
        const int64_t start = side.clock().elapsedMs();
        if (serverList) {
          dispatch(EventType::REQUEST_SERVER);
        } else {
          Json old = settings;
          // No case uses 1, so the interval counts as changed in every round and the check-in is
          // scheduled anew.
          old[key] = 1;
          dispatch(EventType::DEVICE_CHANGED, {{"old-settings", old}, {"settings", settings}});
        }
        std::vector<Json> warnings;
        for (const auto& log : side.sender().logs()) {
          // Keeps only warnings about the setting under test, as other logs may be recorded in the
          // same round.
          if (log["level"] == 5 && log["message"].get<std::string>().starts_with(key)) warnings.push_back(log["message"]);
        }
        const auto label = key + " " + item.value.dump() + " round " + std::to_string(round);
        // The warning belongs to the value: 9999 warns in its first round even though -1 has
        // warned before it, and then stays quiet for the next two.
        if (item.warning && round == 0) {
          EXPECT_EQ(warnings, std::vector<Json>{key + item.warning}) << label;
        } else {
          EXPECT_TRUE(warnings.empty()) << label;
        }
        // The check-in's wait is spread by up to a tenth more.
        const int64_t spread = serverList ? 0 : item.delay / 10;
        // For a check-in interval of 45000 nothing may leave up to 44999 ms, and the one event
        // must come between 45000 and 49500. For the server request the spread is 0, so it must
        // come at exactly 45000.
        side.advance(item.delay - 1);
        EXPECT_TRUE(side.sender().ofType(type).empty()) << label;
        side.advance(1 + spread);
        const auto repeats = side.sender().ofType(type);
        ASSERT_EQ(repeats.size(), 1u) << label;
        EXPECT_GE(repeats[0].atMs - start, item.delay) << label;
        EXPECT_LE(repeats[0].atMs - start, item.delay + spread) << label;
      }
    }
  }
}

TEST_F(DeviceHandlers, ChangeServerTakesOnlyText) {
  dispatch(EventType::CHANGE_SERVER, "http://forced/in/");
  EXPECT_EQ(device->checkInServer(), "http://forced/in/");
  side.sender().clear();
  // A number is refused with a log of level 6, and the address set before stays in force.
  dispatch(EventType::CHANGE_SERVER, 42);
  EXPECT_EQ(device->checkInServer(), "http://forced/in/");
  EXPECT_EQ(side.sender().logs().at(0)["level"], 6);
}

TEST_F(DeviceHandlers, ClearSettingsEmptiesTheDeviceBox) {
  // An unknown type must leave the settings alone, which also proves they were there before the
  // real clear.
  dispatch(EventType::CLEAR, "unknown");
  EXPECT_FALSE(device->combinedSettings().empty());
  dispatch(EventType::CLEAR, {{"type", "settings"}});
  // Both copies have to go: the settings the device holds in memory and the ones in storage.
  EXPECT_TRUE(device->combinedSettings().empty());
  EXPECT_TRUE(runTask(storage->getMap("device", "settings", Json::object())).empty());
}

TEST_F(DeviceHandlers, NetworkConnectionIsKeptAndLogged) {
  struct Case {
    Json object;
    int level;
    const char* message;
    // The word the log uses for the type number: 2 gives "ethernet", 1 gives "wifi" and 4 gives
    // "none".
    const char* kind;
  };
  const std::vector<Case> cases = {
      {{{"type", 2}, {"connected", true}}, 4, "Connection Online", "ethernet"},
      {{{"type", 4}, {"connected", false}}, 5, "Connection Offline", "none"},
      {{{"type", 1}, {"connected", true}}, 4, "Connection Online", "wifi"},
  };
  for (const auto& item : cases) {
    side.sender().clear();
    dispatch(EventType::NETWORK_CONNECTION, item.object);
    // The state is kept in a singleton, not in the fixture, so it carries over from one case to
    // the next.
    EXPECT_EQ(ConnectionStatusSingleton::instance()->connected(), item.object["connected"].get<bool>());
    const auto logs = side.sender().logs();
    ASSERT_EQ(logs.size(), 1u);
    // Compares the whole log entry, so an additional key would fail as well.
    EXPECT_EQ(logs[0], (Json{{"level", item.level}, {"message", item.message}, {"payload", {{"type", item.kind}}}}));
  }
  side.sender().clear();
  // The type is text where a number is expected, which makes the handler fail. The last case left
  // the state connected, so reading false afterwards shows that this event changed it.
  dispatch(EventType::NETWORK_CONNECTION, {{"type", "2"}, {"connected", false}});
  EXPECT_EQ(ConnectionStatusSingleton::instance()->connected(), false);  // taken before the failure
  // The failure is the only log: the usual "Connection Offline" entry is not written.
  ASSERT_EQ(side.sender().logs().size(), 1u);
  EXPECT_EQ(side.sender().logs()[0]["level"], 6);
}

}  // namespace
}  // namespace korvanta

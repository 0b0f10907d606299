#include "services/device.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

#include "support/devserver_process.h"
#include "support/run_task.h"
#include "support/virtual_side.h"
#include "utilities/http_service/http_service.h"
#include "utilities/http_service/providers/client_http_service_provider.h"
#include "utilities/settings_storage/providers/box_settings_storage_provider.h"
#include "utilities/settings_storage/settings_storage.h"

namespace korvanta {
namespace {

using testing::runTask;

Config configFor(const std::string& serverListHost, const std::string& scheme = "") {
  Config config;
  config.serverListHost = serverListHost;
  config.serverListScheme = scheme;
  config.appSignature = "0123456789ABCDEF0123456789ABCDEF01234567";
  return config;
}

// A worker side with the real HTTP service and settings store, a device on it, and the events
// it sends recorded.
class DeviceFixture {
 public:
  explicit DeviceFixture(const std::string& serverListHost, const std::string& storeFolder,
                         const std::string& scheme = "")
      : side(configFor(serverListHost, scheme)) {
    Device::clearActiveHost();  // one value per thread, and the suites share this one
    auto& locator = side.side().locator();
    locator.registerSingleton<HttpService>(std::make_shared<HttpService>(std::make_shared<ClientHttpServiceProvider>()));
    storage = std::make_shared<SettingsStorageService>(std::make_shared<BoxSettingsStorageProvider>(storeFolder),
                                                       storeFolder);
    locator.registerSingleton<SettingsStorageService>(storage);
    runTask(storage->initialize());
    device = std::make_shared<Device>(Json{{"app_ver", "1.0"}, {"app_sig", ""}});
    locator.registerSingleton<Device>(device);
    runTask(device->loadSettings(true));
  }

  std::vector<EventType> sentTypes() const {
    std::vector<EventType> types;
    for (const auto& item : side.sender().sent) {
      if (item.event->type() != EventType::LOGGING) types.push_back(item.event->type());
    }
    return types;
  }
  Json stored(const char* key) { return runTask(storage->getMap("device", key, Json::object())); }

  testing::VirtualSide side;
  std::shared_ptr<SettingsStorageService> storage;
  std::shared_ptr<Device> device;
};

// Accepts connections, records the first byte of each and closes them: plain HTTP fails, and a
// TLS attempt shows itself by its handshake record (0x16).
class ClosingServer {
 public:
  ClosingServer() {
    server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server, &QTcpServer::newConnection, [this] {
      while (auto* socket = server.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          firstBytes.push_back(static_cast<unsigned char>(socket->read(1).at(0)));
          socket->disconnectFromHost();
        });
      }
    });
  }
  QTcpServer server;
  std::vector<unsigned char> firstBytes;
};

class DeviceCheckIn : public ::testing::Test {
 protected:
  void SetUp() override {
    server.writeFile("device.json", R"({"device_id": "d-1", "device_unique": "u-1", "check_in_interval": 60000})");
    ASSERT_TRUE(server.start());
    fixture = std::make_unique<DeviceFixture>(server.hostAndPort(), store.path().toStdString());
  }

  testing::DevServerProcess server;
  QTemporaryDir store;
  std::unique_ptr<DeviceFixture> fixture;
};

TEST_F(DeviceCheckIn, FirstRunAsksTheServerListThenTheEndpoints) {
  fixture->side.sender().clear();
  runTask(fixture->device->checkInToServer());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2);
  EXPECT_TRUE(requests[0].contains("POST /servers/ 200"));
  EXPECT_TRUE(requests[1].contains("POST /check-in/ 200"));

  // Server settings saved after the first answering endpoint; device settings saved too.
  EXPECT_FALSE(fixture->stored("server-settings")["server_ver"].get<std::string>().empty());
  const Json settings = fixture->stored("settings");
  EXPECT_EQ(settings["device_id"], "d-1");
  EXPECT_EQ(settings["device_current"].get<std::string>().size(), 19u);

  EXPECT_EQ(fixture->sentTypes(), (std::vector<EventType>{EventType::DEVICE_LOADED, EventType::DEVICE_CHANGED}));
  const auto loaded = fixture->side.sender().ofType(EventType::DEVICE_LOADED).back().event->object;
  EXPECT_EQ(loaded["initial"], false);
  EXPECT_EQ(loaded["settings"]["device_id"], "d-1");
  EXPECT_EQ(fixture->device->appSpec()["app_sig"], "0123456789ABCDEF0123456789ABCDEF01234567");
  EXPECT_EQ(fixture->device->checkInServer(), server.url("/check-in/"));

  // The same answer again: unchanged, nothing saved.
  const Json before = fixture->stored("settings");
  fixture->side.advance(5000);  // a later wall clock would show in a new "device_current"
  fixture->side.sender().clear();
  runTask(fixture->device->checkInToServer());
  EXPECT_EQ(server.requests().size(), 3);  // endpoints known now: no server list
  EXPECT_EQ(fixture->sentTypes(), std::vector<EventType>{EventType::DEVICE_UNCHANGED});
  EXPECT_EQ(fixture->stored("settings"), before);

  // A restart loads what was stored before any request.
  fixture.reset();
  DeviceFixture restarted(server.hostAndPort(), store.path().toStdString());
  const auto reloaded = restarted.side.sender().ofType(EventType::DEVICE_LOADED).at(0).event->object;
  EXPECT_EQ(reloaded["initial"], true);
  EXPECT_EQ(reloaded["settings"]["device_id"], "d-1");
  EXPECT_EQ(server.requests().size(), 3);
}

TEST_F(DeviceCheckIn, AForcedServerIsTriedFirst) {
  runTask(fixture->device->checkInToServer());
  // A forced address outside the endpoints that does not answer: had it come after the
  // endpoint, the endpoint's answer would have ended the check-in before it.
  ClosingServer forced;
  const std::string forcedUrl = "http://127.0.0.1:" + std::to_string(forced.server.serverPort()) + "/in/";
  fixture->device->setCheckInServer(forcedUrl);
  runTask(fixture->device->checkInToServer());
  EXPECT_FALSE(forced.firstBytes.empty());
  EXPECT_EQ(server.requests().size(), 3);
  EXPECT_EQ(fixture->device->checkInServer(), server.url("/check-in/"));
}

TEST_F(DeviceCheckIn, PostDataNamesTheServerListHostBeforeAnyCheckIn) {
  runTask(fixture->device->requestServerSettings());
  const Json post = fixture->device->getPostData();
  EXPECT_EQ(post["check-in-server"], "127.0.0.1");
  EXPECT_EQ(post["app_ver"], "1.0");
  std::vector<std::string> keys;
  for (auto it = post.begin(); it != post.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"app_ver", "app_sig", "storage_path", "device_id", "device_unique", "ver",
                                            "server_ver", "device_current", "device_time", "check-in-server"}));
}

TEST(DeviceServerList, TriesHttpThenHttps) {
  ClosingServer closing;
  QTemporaryDir store;
  DeviceFixture fixture("127.0.0.1:" + std::to_string(closing.server.serverPort()), store.path().toStdString());
  fixture.side.sender().clear();
  runTask(fixture.device->requestServerSettings());
  // The HTTP stack may retry a request whose connection closed at once; then comes TLS.
  ASSERT_GE(closing.firstBytes.size(), 2u);
  EXPECT_EQ(closing.firstBytes.front(), 'P');  // POST over http
  EXPECT_EQ(closing.firstBytes.back(), 0x16);  // TLS handshake
  EXPECT_EQ(std::count(closing.firstBytes.begin(), closing.firstBytes.end(), 0x16), 1);
  EXPECT_EQ(Device::activeHost(), std::nullopt);
  EXPECT_TRUE(fixture.sentTypes().empty());
}

TEST(DeviceServerList, ASchemeWrittenInTheSettingIsTheOnlyOneTried) {
  for (const std::string scheme : {"http", "https"}) {
    ClosingServer closing;
    QTemporaryDir store;
    DeviceFixture fixture("127.0.0.1:" + std::to_string(closing.server.serverPort()), store.path().toStdString(),
                          scheme);
    runTask(fixture.device->requestServerSettings());
    ASSERT_FALSE(closing.firstBytes.empty()) << scheme;
    const unsigned char expected = scheme == "http" ? 'P' : 0x16;
    for (const auto first : closing.firstBytes) EXPECT_EQ(first, expected) << scheme;
  }
}

TEST(DeviceServerList, NoConfiguredHostMeansNoRequest) {
  QTemporaryDir store;
  DeviceFixture fixture("", store.path().toStdString());
  fixture.side.sender().clear();
  runTask(fixture.device->requestServerSettings());
  runTask(fixture.device->requestServerSettings());
  const auto logs = fixture.side.sender().logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["level"], 5);
}

// The change rules of a server answer, without a network.
class DeviceAnswers : public ::testing::Test {
 protected:
  DeviceAnswers() : fixture("", store.path().toStdString()) {}

  void answer(Json settings, Json server = nullptr) {
    Json body = Json::object();
    if (!server.is_null()) body["server-settings"] = std::move(server);
    body["settings"] = std::move(settings);
    fixture.side.sender().clear();
    runTask(fixture.device->checkInAnswer(body.dump()));  // as text, as some servers send it
  }
  bool changed() const { return !fixture.side.sender().ofType(EventType::DEVICE_CHANGED).empty(); }
  bool unchanged() const { return !fixture.side.sender().ofType(EventType::DEVICE_UNCHANGED).empty(); }

  QTemporaryDir store;
  DeviceFixture fixture;
};

TEST_F(DeviceAnswers, ChangeRules) {
  answer({{"a", 1}, {"device_time", "t1"}});
  EXPECT_TRUE(changed());
  const Json saved = fixture.stored("settings");

  answer({{"a", 1}, {"device_time", "t2"}, {"device_current", "x"}});  // only the times differ
  EXPECT_TRUE(unchanged());
  EXPECT_EQ(fixture.stored("settings"), saved);

  answer({{"a", 2}});
  EXPECT_TRUE(changed());

  answer({{"ver", "1"}, {"a", 3}});
  EXPECT_TRUE(changed());
  answer({{"ver", "1"}, {"a", 4}});  // same "ver", other content: unchanged
  EXPECT_TRUE(unchanged());
  EXPECT_EQ(fixture.stored("settings")["a"], 3);

  // New server version with the same content: ignored.
  answer({{"ver", "1"}}, {{"server_ver", "s1"}, {"k", 1}});
  answer({{"ver", "1"}}, {{"server_ver", "s2"}, {"k", 1}});
  EXPECT_TRUE(unchanged());
  // New server version and content: kept, and the next settings count as changed.
  answer({{"ver", "1"}}, {{"server_ver", "s3"}, {"k", 2}});
  EXPECT_TRUE(changed());
  EXPECT_EQ(fixture.device->combinedSettings()["k"], 2);
  answer({{"ver", "1"}});
  EXPECT_TRUE(unchanged());
}

TEST_F(DeviceAnswers, AnswerWithoutSettingsOrNotAnObject) {
  fixture.side.sender().clear();
  runTask(fixture.device->checkInAnswer(Json{{"other", 1}}));
  EXPECT_FALSE(changed());
  EXPECT_FALSE(unchanged());
  EXPECT_THROW(runTask(fixture.device->checkInAnswer("[1, 2]")), std::runtime_error);
  // The connectivity re-check was asked for all the same (the second replacing the first).
  fixture.side.advance(300);
  EXPECT_EQ(fixture.side.sender().ofType(EventType::CHECK_CONNECTION).size(), 1u);
}

TEST_F(DeviceAnswers, ClearAllForgetsEverything) {
  answer({{"ver", "1"}, {"device_id", "d"}});
  runTask(fixture.device->clearAll());
  EXPECT_TRUE(fixture.device->combinedSettings().empty());
  EXPECT_TRUE(fixture.stored("settings").empty());
  answer({{"ver", "1"}, {"device_id", "d"}});  // the pending change makes the same settings count
  EXPECT_TRUE(changed());
}

TEST(DeviceSettings, CombineMergesMapsReplacesListsAndSkipsNull) {
  QTemporaryDir store;
  DeviceFixture fixture("", store.path().toStdString());
  Device& device = *fixture.device;
  runTask(fixture.storage->saveMap("device", "server-settings",
                                   {{"m", {{"x", 1}, {"y", 2}}}, {"endpoints", {"http://a/"}}, {"n", 5}}));
  runTask(fixture.storage->saveMap("device", "settings",
                                   {{"m", {{"y", 3}}}, {"endpoints", {"http://b/"}}, {"n", nullptr}, {"z", nullptr}}));
  runTask(device.loadSettings(false));
  EXPECT_TRUE(jsonDeepEquals(device.combinedSettings(),
                             Json{{"m", {{"x", 1}, {"y", 3}}}, {"endpoints", {"http://b/"}}, {"n", 5}}));
  EXPECT_FALSE(device.combinedSettings().contains("z"));
}

// A key of the combined settings wins over the app-spec's; a null there reads as the default.
TEST(DeviceSettings, InfoReadsSettingsOverTheAppSpec) {
  testing::VirtualSide side;
  Device device(Json{{"model", "kiosk"}, {"os", "linux"}, {"n", 1}});
  device.loadEventObject(Json{{"app-spec", {{"model", "kiosk"}, {"os", "linux"}, {"n", 1}, {"gone", 4}}},
                              {"settings", {{"os", "debian"}, {"n", "7"}, {"gone", nullptr}, {"list", {1}}}}});
  EXPECT_EQ(device.getInfo<std::string>("model", ""), "kiosk");
  EXPECT_EQ(device.getInfo<std::string>("os", ""), "debian");
  EXPECT_EQ(device.getInfo<int64_t>("n", 0), 7);
  EXPECT_EQ(device.getInfo<int64_t>("gone", -1), -1);
  EXPECT_EQ(device.getInfo<int64_t>("absent", -1), -1);
  EXPECT_EQ(device.getInfo("list", JsonKind::list, Json::array()), Json::array({1}));
  for (const char* key : {"model", "os", "n", "gone", "absent", "list"}) {
    EXPECT_EQ(device.getInfo(key, JsonKind::string, "d"),
              MapExtGetObject::get(device.getInfoData(), key, JsonKind::string, false, "d"))
        << key;
  }
}

TEST(DeviceSettings, EventReaders) {
  const Json object = {{"initial", false},
                       {"old-settings", {{"k", {1, 2}}, {"s", "a"}}},
                       {"settings", {{"s", "a"}, {"k", {1, 2}}, {"n", "15"}}}};
  EXPECT_FALSE(Device::hasChange(object, "k", JsonKind::list, Json::array()));
  EXPECT_FALSE(Device::hasChange(object, "s", JsonKind::string, ""));
  EXPECT_TRUE(Device::hasChange(object, "n", JsonKind::integer, 0));
  Json initial = object;
  initial["initial"] = true;
  EXPECT_TRUE(Device::hasChange(initial, "s", JsonKind::string, ""));
  // Maps and lists as their readers see them: a value of the wrong kind reads as the empty one.
  const Json collections = {{"initial", false},
                            {"old-settings", {{"l", {1}}, {"m", {{"a", 1}}}, {"bad", "x"}, {"e", Json::array()}}},
                            {"settings", {{"l", {1, 2}}, {"m", {{"a", 1}}}, {"bad", Json::array()}}}};
  EXPECT_TRUE(Device::hasChange(collections, "l", JsonKind::list, Json::array()));
  EXPECT_FALSE(Device::hasChange(collections, "m", JsonKind::map, Json::object()));
  EXPECT_FALSE(Device::hasChange(collections, "bad", JsonKind::list, Json::array()));
  EXPECT_FALSE(Device::hasChange(collections, "e", JsonKind::list, Json::array())) << "[] and missing read alike";
  EXPECT_EQ(Device::infoFromEvent(object, "n", JsonKind::integer, 0), 15);
  EXPECT_TRUE(Device::isSameJson({{"a", 1}, {"b", 2}, {"device_time", "x"}}, {{"b", 2}, {"a", 1.0}}));
  EXPECT_FALSE(Device::isSameJson({{"a", {1, 2}}}, {{"a", {2, 1}}}));
}

}  // namespace
}  // namespace korvanta

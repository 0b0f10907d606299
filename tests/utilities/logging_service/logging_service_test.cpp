#include "utilities/logging_service/logging_service.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QObject>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "services/device.h"
#include "runtime/event_sender.h"
#include "support/cloud_logging_fixture.h"
#include "support/run_task.h"
#include "support/virtual_side.h"
#include "support/wait.h"
#include "utilities/logging_service/access_token_source.h"
#include "utilities/logging_service/cloud_logging_client.h"
#include "utilities/logging_service/logging_http.h"

namespace korvanta {
namespace {

using testing::FakeCloudLogging;
using testing::runTask;
using testing::VirtualSide;
using testing::waitUntil;

constexpr char kAesKey[] = "0123456789abcdef";
constexpr char kAesIv[] = "fedcba9876543210";

// The worker's way with LOGGING events: each reaches sendLog on a later turn of the loop (the
// worker's port queues it), and a failure there is logged as the dispatcher's error scope does.
// So whatever the service logs comes back to it, as in the player.
class LoopbackSender final : public EventSender {
 public:
  explicit LoopbackSender(LoggingService& service) : service_(service) {}

  void send(const EventPtr& event) override {
    sent.push_back(event);
    if (event->type() != EventType::LOGGING) return;
    QMetaObject::invokeMethod(
        &context_,
        [this, event] {
          try {
            service_.sendLog(event->object);
          } catch (const std::exception& failure) {
            Event::log().error(failure.what());
          }
        },
        Qt::QueuedConnection);
  }

  std::vector<Json> logs() const {
    std::vector<Json> result;
    for (const auto& event : sent) {
      if (event->type() == EventType::LOGGING) result.push_back(event->object);
    }
    return result;
  }

  std::vector<EventPtr> sent;

 private:
  LoggingService& service_;
  QObject context_;  // queued hand-overs end with the sender
};

std::string messageOf(const FakeCloudLogging::Write& write) {
  return write.json["entries"][0]["jsonPayload"].value("message", "");
}

// Peak resident memory of this process in KiB (0 where /proc is missing).
long peakRssKiB() {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLong();
  }
  return 0;
}

class LoggingServiceTest : public ::testing::Test {
 protected:
  LoggingServiceTest() : side(configuration(), false) {
    side.side().locator().registerSingleton<EventSender>(sender);
    device = std::make_shared<Device>(Json{{"app_ver", "1.4.2"}, {"device_name", "from the app spec"}});
    device->setCombinedSetting("device_id", "dev-42");
    device->setCombinedSetting("device_name", "Lobby screen");
    side.side().locator().registerSingleton<Device>(device);
    service.setDevice(device);
  }

  // Nothing may run on into the next test.
  ~LoggingServiceTest() override {
    cloud.holdEntries = false;
    cloud.holdTokens = false;
    cloud.release();
    waitUntil([this] { return service.figures().inFlight == 0 && service.figures().queued == 0; }, 30000);
  }

  Config configuration() const {
    Config config;
    config.aesKey = kAesKey;
    config.aesIv = kAesIv;
    config.loggingEndpoint = cloud.entriesUrl();
    return config;
  }

  Json settings() const {
    return Json{{"type", "google-cloud-logging"}, {"payload", cloud.serviceAccountKey(kAesKey, kAesIv)}};
  }

  // Initialises with good credentials and waits for the "Service Logging Started" write.
  void start() {
    const size_t before = cloud.writes().size();
    runTask(service.initialise(settings()));
    ASSERT_TRUE(service.isActive());
    ASSERT_TRUE(waitForWrites(before + 1));
  }

  bool waitForWrites(size_t count, int timeoutMs = 5000) {
    return waitUntil([&] { return cloud.writes().size() >= count; }, timeoutMs);
  }

  // Sends one record and returns its write, or none when nothing arrives.
  std::optional<FakeCloudLogging::Write> writeOf(const Json& record) {
    const size_t before = cloud.writes().size();
    service.sendLog(record);
    if (!waitForWrites(before + 1)) return std::nullopt;
    return cloud.writes().back();
  }

  // Lets the loop run a while: for checks that something does NOT happen.
  void runLoop(int ms = 300) {
    waitUntil([] { return false; }, ms);
    side.settle();
  }

  bool drained() {
    return waitUntil([this] { return service.figures().inFlight == 0 && service.figures().queued == 0; });
  }

  FakeCloudLogging cloud;  // first: its address goes into the side's configuration
  LoggingService service;
  std::shared_ptr<LoopbackSender> sender = std::make_shared<LoopbackSender>(service);
  VirtualSide side;
  std::shared_ptr<Device> device;
};

// {"entries":[entry]} as the cloud must receive it, members in order.
std::string body(const std::string& jsonPayload, const std::string& severity) {
  return R"({"entries":[{"jsonPayload":)" + jsonPayload +
         R"(,"labels":{"device":"dev-42","deviceName":"Lobby screen","deviceVer":"1.4.2"},)"
         R"("logName":"projects/korvanta-player/logs/device-dev-42","resource":{"type":"global"},"severity":")" +
         severity + R"("}]})";
}

TEST_F(LoggingServiceTest, AuthorisesWithASignedAssertionAndLogsItsStart) {
  runTask(service.initialise(settings()));
  ASSERT_TRUE(service.isActive());

  ASSERT_EQ(cloud.tokenRequests().size(), 1u);
  const auto& token = cloud.tokenRequests()[0];
  EXPECT_EQ(token.contentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(token.grantType, "urn:ietf:params:oauth:grant-type:jwt-bearer");
  EXPECT_TRUE(token.signatureValid) << "signature does not verify with the key pair's public key";
  EXPECT_EQ(token.header.dump(),
            R"({"alg":"RS256","typ":"JWT","kid":")" + cloud.secrets().privateKeyId + R"("})");
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(side.clock().wallNow().time_since_epoch()).count();
  EXPECT_EQ(token.claims.value("iss", ""), FakeCloudLogging::kClientEmail);
  EXPECT_EQ(token.claims.value("scope", ""), "https://www.googleapis.com/auth/logging.write");
  EXPECT_EQ(token.claims.value("aud", ""), cloud.tokenUrl());
  EXPECT_EQ(token.claims.value("iat", int64_t{0}), now);
  EXPECT_EQ(token.claims.value("exp", int64_t{0}), now + 3600);
  EXPECT_EQ(token.claims.size(), 5u) << token.claims.dump();

  ASSERT_TRUE(waitForWrites(1));
  const auto& write = cloud.writes()[0];
  EXPECT_EQ(write.authorization, "Bearer token-1");
  EXPECT_EQ(write.contentType, "application/json");
  EXPECT_EQ(write.json.dump(), body(R"({"message":"Service Logging Started"})", "INFO"));
}

TEST_F(LoggingServiceTest, EachRecordIsOneEntryAsTabled) {
  start();
  struct Case {
    const char* name;
    Json record;
    std::string jsonPayload;
    std::string severity;
  };
  const std::vector<Case> cases = {
      {"trace with a content payload",
       {{"level", 2}, {"message", "Content view"}, {"payload", {{"content", {{"id", "c1"}, {"name", "Hall"}}}}}},
       R"({"message":"Content view","content":{"id":"c1","name":"Hall"}})",
       "NOTICE"},
      {"debug", {{"level", 3}, {"message", "Checking"}, {"payload", {{"stack", "null"}}}},
       R"({"message":"Checking","stack":"null"})", "DEBUG"},
      {"info", {{"level", 4}, {"message", "Content Ready"}, {"payload", {{"contents", Json::array()}}}},
       R"({"message":"Content Ready","contents":[]})", "INFO"},
      {"warning without payload", {{"level", 5}, {"message", "Device pause"}}, R"({"message":"Device pause"})",
       "WARNING"},
      {"error with its stack", {{"level", 6}, {"message", "boom"}, {"payload", {{"stack", "#0 main"}}}},
       R"({"message":"boom","stack":"#0 main"})", "ERROR"},
      {"fatal", {{"level", 8}, {"message", "gone"}}, R"({"message":"gone"})", "CRITICAL"},
      {"level 0", {{"level", 0}, {"message", "m"}}, R"({"message":"m"})", "DEFAULT"},
      {"level 1", {{"level", 1}, {"message", "m"}}, R"({"message":"m"})", "DEFAULT"},
      {"level 7", {{"level", 7}, {"message", "m"}}, R"({"message":"m"})", "DEFAULT"},
      {"level 9", {{"level", 9}, {"message", "m"}}, R"({"message":"m"})", "DEFAULT"},
      {"level 10", {{"level", 10}, {"message", "m"}}, R"({"message":"m"})", "DEFAULT"},
      {"payload message overrides in first place",
       {{"level", 4}, {"message", "first"}, {"payload", {{"a", 1}, {"message", "second"}}}},
       R"({"message":"second","a":1})", "INFO"},
      {"no message", {{"level", 4}}, R"({"message":""})", "INFO"},
      {"message that is a number", {{"level", 4}, {"message", 42}}, R"({"message":"42"})", "INFO"},
      {"payload that is not a map", {{"level", 4}, {"message", "x"}, {"payload", "text"}}, R"({"message":"x"})",
       "INFO"},
  };
  for (const auto& c : cases) {
    const auto write = writeOf(c.record);
    ASSERT_TRUE(write) << c.name;
    EXPECT_EQ(write->json.dump(), body(c.jsonPayload, c.severity)) << c.name;
    EXPECT_EQ(write->authorization, "Bearer token-1") << c.name;
  }
  runLoop(50);
  EXPECT_TRUE(sender->logs().empty()) << sender->logs().front().dump();
}

TEST_F(LoggingServiceTest, RecordWithoutAnIntegerLevelFromZeroToTenFailsAndIsNotSent) {
  start();
  const std::vector<std::pair<const char*, Json>> records = {
      {"level above 10", {{"level", 11}, {"message", "m"}}},
      {"negative level", {{"level", -1}, {"message", "m"}}},
      {"huge level", {{"level", 18446744073709551615ull}, {"message", "m"}}},
      {"level as text", {{"level", "4"}, {"message", "m"}}},
      {"level as real", {{"level", 4.0}, {"message", "m"}}},
      {"level as boolean", {{"level", true}, {"message", "m"}}},
      {"null level", {{"level", nullptr}, {"message", "m"}}},
      {"no level", {{"message", "m"}}},
      {"record that is not a map", Json::array({4, "m"})},
  };
  for (const auto& [name, record] : records) {
    EXPECT_THROW(service.sendLog(record), std::invalid_argument) << name;
  }
  const auto marker = writeOf({{"level", 4}, {"message", "marker"}});
  ASSERT_TRUE(marker);
  runLoop();
  ASSERT_EQ(cloud.writes().size(), 2u);
  EXPECT_EQ(messageOf(cloud.writes()[1]), "marker");
}

TEST_F(LoggingServiceTest, SettingsDecideWhetherARecordIsSent) {
  start();
  struct Case {
    const char* name;
    const char* key;
    Json value;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"device id empty", "device_id", "", false},
      {"device id null", "device_id", nullptr, false},
      {"cloud logging off", "cloud_logging", false, false},
      {"cloud logging off as text", "cloud_logging", "false", false},
      {"cloud logging off as 0", "cloud_logging", 0, false},
      {"cloud logging on", "cloud_logging", true, true},
      // An unreadable value counts as the default, and reading it logs nothing: each such log
      // would be one more record to read it for.
      {"cloud logging a map", "cloud_logging", Json::object(), true},
  };
  for (const auto& c : cases) {
    const Json saved = device->combinedSettings().value(c.key, Json());
    device->setCombinedSetting(c.key, c.value);
    const size_t before = cloud.writes().size();
    service.sendLog({{"level", 4}, {"message", c.name}});
    device->setCombinedSetting(c.key, saved);
    ASSERT_TRUE(writeOf({{"level", 4}, {"message", "marker"}})) << c.name;
    runLoop(50);
    std::vector<std::string> messages;
    for (size_t i = before; i < cloud.writes().size(); ++i) messages.push_back(messageOf(cloud.writes()[i]));
    const std::vector<std::string> expected =
        c.sent ? std::vector<std::string>{c.name, "marker"} : std::vector<std::string>{"marker"};
    EXPECT_EQ(std::multiset<std::string>(messages.begin(), messages.end()),
              std::multiset<std::string>(expected.begin(), expected.end()))
        << c.name;
  }
  EXPECT_TRUE(service.isActive());
  EXPECT_TRUE(sender->logs().empty()) << sender->logs().front().dump();
}

TEST_F(LoggingServiceTest, SendsNothingBeforeTheDeviceIsHandedOver) {
  service.setDevice({});  // the service start has not handed the Device over yet
  runTask(service.initialise(settings()));
  ASSERT_TRUE(service.isActive());
  service.sendLog({{"level", 4}, {"message", "early"}});
  runLoop();
  EXPECT_TRUE(cloud.writes().empty());
}

TEST_F(LoggingServiceTest, InitialiseAgainChangesNothing) {
  start();
  runTask(service.initialise(settings()));
  // New credentials are not taken up either while a client exists.
  Json other = settings();
  other["payload"]["client_email"] = "someone-else@korvanta-player.iam.gserviceaccount.com";
  runTask(service.initialise(other));
  runLoop();
  EXPECT_TRUE(service.isActive());
  EXPECT_EQ(cloud.tokenRequests().size(), 1u);
  ASSERT_EQ(cloud.writes().size(), 1u) << "a second \"Service Logging Started\"";
  const auto write = writeOf({{"level", 4}, {"message", "after"}});
  ASSERT_TRUE(write);
  EXPECT_EQ(write->authorization, "Bearer token-1");
}

TEST_F(LoggingServiceTest, InitialisesStartedTogetherMakeOneClient) {
  // At start the worker calls initialise twice without waiting (for "remote_logging" and for
  // "cloud_logging").
  cloud.holdTokens = true;
  auto first = service.initialise(settings());
  auto second = service.initialise(settings());
  ASSERT_TRUE(waitUntil([&] { return cloud.tokenRequests().size() == 1; }));
  runLoop();
  cloud.holdTokens = false;
  cloud.release();
  runTask(std::move(first));
  runTask(std::move(second));
  ASSERT_TRUE(waitForWrites(1));
  runLoop();
  EXPECT_EQ(cloud.tokenRequests().size(), 1u);
  EXPECT_EQ(cloud.writes().size(), 1u);
  EXPECT_TRUE(service.isActive());
}

TEST_F(LoggingServiceTest, AnotherTypeStopsTheEntries) {
  start();
  for (const Json& stop : {Json{{"type", "none"}}, Json::object(), Json("not a map")}) {
    runTask(service.initialise(stop));
    EXPECT_FALSE(service.isActive()) << stop.dump();
    service.sendLog({{"level", 6}, {"message", "after the stop"}});
    runTask(service.initialise(settings()));  // starts again with a new token
    ASSERT_TRUE(service.isActive()) << stop.dump();
  }
  ASSERT_TRUE(waitForWrites(4));
  runLoop();
  EXPECT_EQ(cloud.tokenRequests().size(), 4u);
  for (const auto& write : cloud.writes()) EXPECT_EQ(messageOf(write), "Service Logging Started");
  EXPECT_EQ(cloud.writes().size(), 4u);
}

TEST_F(LoggingServiceTest, StopWhileTheTokenIsOnItsWayWins) {
  cloud.holdTokens = true;
  auto pending = service.initialise(settings());
  ASSERT_TRUE(waitUntil([&] { return cloud.tokenRequests().size() == 1; }));
  runTask(service.initialise({{"type", ""}}));
  cloud.holdTokens = false;
  cloud.release();
  runTask(std::move(pending));
  runLoop();
  EXPECT_FALSE(service.isActive());
  EXPECT_TRUE(cloud.writes().empty());

  // The next start is not blocked by the abandoned one.
  start();
}

TEST_F(LoggingServiceTest, FailedInitialiseIsSilentAndLeavesTheServiceInactive) {
  ::testing::internal::CaptureStderr();
  struct Case {
    const char* name;
    std::function<void(Json& settings)> change;
    size_t tokenRequests = 0;
  };
  const auto member = [](const char* key, Json value) {
    return [key, value](Json& settings) { settings["payload"][key] = value; };
  };
  const auto without = [](const char* key) { return [key](Json& settings) { settings["payload"].erase(key); }; };
  const std::vector<Case> cases = {
      {"no type", [](Json& s) { s.erase("type"); }},
      {"another type", [](Json& s) { s["type"] = "stackdriver"; }},
      {"no payload", [](Json& s) { s.erase("payload"); }},
      {"payload that is not a map", [](Json& s) { s["payload"] = "text"; }},
      {"no private_key_id", without("private_key_id")},
      {"no client_id", without("client_id")},
      {"private_key not text", member("private_key", 12345)},
      {"private_key in plain text", [this](Json& s) { s["payload"]["private_key"] = cloud.secrets().privateKey; }},
      {"client_id under another key", member("client_id", testing::encipher("1048576", "ffffffffffffffff", kAesIv))},
      {"not a service account", member("type", "authorized_user")},
      {"no client_email", without("client_email")},
      {"no token_uri", without("token_uri")},
      {"private key that is no key", member("private_key", testing::encipher("-----BEGIN PRIVATE KEY-----\nAAAA\n"
                                                                              "-----END PRIVATE KEY-----\n",
                                                                              kAesKey, kAesIv))},
      {"token refused", [this](Json&) { cloud.tokenStatus = 400; }, 1},
      {"token without a usable lifetime", [this](Json&) { cloud.expiresIn = -5; }, 1},
  };
  size_t tokenRequests = 0;
  for (const auto& c : cases) {
    Json s = settings();
    c.change(s);
    runTask(service.initialise(s));
    EXPECT_FALSE(service.isActive()) << c.name;
    tokenRequests += c.tokenRequests;
    EXPECT_EQ(cloud.tokenRequests().size(), tokenRequests) << c.name;
    cloud.tokenStatus = 200;
    cloud.expiresIn = 3599;
  }
  device->setCombinedSetting("cloud_logging", false);
  runTask(service.initialise(settings()));
  EXPECT_FALSE(service.isActive()) << "cloud logging off";
  EXPECT_EQ(cloud.tokenRequests().size(), tokenRequests) << "cloud logging off";

  runLoop();
  const std::string console = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(sender->sent.empty()) << sender->sent.front()->toJson().dump();
  EXPECT_TRUE(cloud.writes().empty());
  EXPECT_EQ(console, "");
}

TEST_F(LoggingServiceTest, FailedWritesDoNotFeedNewWrites) {
  cloud.entriesStatus = 500;
  ::testing::internal::CaptureStderr();
  start();
  for (const char* message : {"Device pause", "Device stop", "Connection Offline"}) Event::log().warning(message);
  ASSERT_TRUE(waitForWrites(4));
  runLoop(500);
  EXPECT_EQ(cloud.writes().size(), 4u);
  EXPECT_EQ(sender->logs().size(), 3u) << "the failures came back as log records";
  EXPECT_EQ(service.figures().failed, 4u);

  cloud.entriesStatus = 200;
  Event::log().info("Connection Online");
  ASSERT_TRUE(waitForWrites(5));
  ASSERT_TRUE(drained());
  const std::string console = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(service.figures().written, 1u);
  const std::string failed = "Cloud log write failed (status 500)";
  EXPECT_NE(console.find(failed), std::string::npos) << console;
  EXPECT_EQ(console.find(failed), console.rfind(failed)) << "one line per run of failures: " << console;
  EXPECT_NE(console.find("Cloud log writes work again after 4 failed"), std::string::npos) << console;
}

TEST_F(LoggingServiceTest, AWriteWithoutAnswerGivesUpItsSlot) {
  start();
  cloud.holdEntries = true;
  service.sendLog({{"level", 4}, {"message", "unanswered"}});
  ASSERT_TRUE(waitUntil([&] { return cloud.openWrites() == 1; }));
  side.advance(LoggingHttp::timeoutMs - 1);
  EXPECT_EQ(service.figures().inFlight, 1u);
  side.advance(1);
  ASSERT_TRUE(waitUntil([&] { return service.figures().inFlight == 0; }));
  EXPECT_EQ(service.figures().failed, 1u);
  EXPECT_TRUE(sender->logs().empty());
}

// A stop gives the writes in flight and the queue their chance, but no more than its time-out.
TEST_F(LoggingServiceTest, DrainedWaitsForTheLastWritesAtMostItsTimeOut) {
  struct Case {
    const char* name;
    bool answered;  // the server answers the held writes before the time-out
  };
  start();
  for (const Case& c : {Case{"answered", true}, Case{"never answered", false}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(drained());
    cloud.holdEntries = true;
    // More records than slots: some wait in the queue.
    for (size_t i = 0; i < CloudLoggingClient::maxInFlight + 2; ++i) service.sendLog({{"level", 4}, {"message", "last"}});
    ASSERT_TRUE(waitUntil([&] { return cloud.openWrites() >= 1; }));
    ASSERT_GT(service.figures().queued, 0u);
    bool done = false;
    [](LoggingService& service, bool& done) -> QCoro::Task<> {
      co_await service.drained(2000);
      done = true;
    }(service, done);
    side.advance(1999);
    runLoop();
    EXPECT_FALSE(done) << "ended while writes were open";
    if (c.answered) {
      cloud.holdEntries = false;
      cloud.release();
      EXPECT_TRUE(waitUntil([&] { return done; })) << "still waiting once all was written";
      EXPECT_EQ(service.figures().queued, 0u);
    } else {
      side.advance(1);
      EXPECT_TRUE(waitUntil([&] { return done; })) << "waited past its time-out";
      EXPECT_EQ(service.figures().inFlight, CloudLoggingClient::maxInFlight);
      cloud.holdEntries = false;
      cloud.release();
      ASSERT_TRUE(drained());
    }
  }
  // Without remote logging there is nothing to wait for.
  LoggingService inactive;
  bool done = false;
  [](LoggingService& service, bool& done) -> QCoro::Task<> {
    co_await service.drained(2000);
    done = true;
  }(inactive, done);
  EXPECT_TRUE(done);
}

TEST_F(LoggingServiceTest, BurstKeepsWritesInFlightAndQueueBounded) {
  constexpr size_t kBurst = 50000;
  constexpr size_t kInFlight = CloudLoggingClient::maxInFlight;
  constexpr size_t kQueued = CloudLoggingClient::maxQueued;
  start();
  ASSERT_TRUE(drained());
  cloud.holdEntries = true;
  ::testing::internal::CaptureStderr();
  const long rssBefore = peakRssKiB();
  for (size_t i = 0; i < kBurst; ++i) {
    service.sendLog({{"level", 4}, {"message", "burst " + std::to_string(i)}});
    ASSERT_LE(service.figures().queued, kQueued);
    ASSERT_LE(service.figures().inFlight, kInFlight);
  }
  const auto figures = service.figures();
  EXPECT_EQ(figures.inFlight, kInFlight);
  EXPECT_EQ(figures.queued, kQueued);
  EXPECT_EQ(figures.dropped, kBurst - kInFlight - kQueued);
  const long rssAfter = peakRssKiB();
  runLoop(500);
  EXPECT_GE(cloud.openWrites(), 1u);
  EXPECT_LE(cloud.peakOpenWrites(), kInFlight);

  const auto started = std::chrono::steady_clock::now();
  cloud.holdEntries = false;
  cloud.release();
  // Without waitUntil's pause between turns: ten thousand requests take long enough as it is.
  const auto idle = [&] { return service.figures().inFlight == 0 && service.figures().queued == 0; };
  while (!idle() && std::chrono::steady_clock::now() - started < std::chrono::seconds(90)) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  ASSERT_TRUE(idle());
  const auto drainMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  const std::string console = ::testing::internal::GetCapturedStderr();
  std::cout << "burst of " << kBurst << ": peak RSS " << rssBefore << " KiB before, " << rssAfter
            << " KiB after it; " << kInFlight + kQueued << " writes drained in " << drainMs << " ms; at most "
            << cloud.peakOpenWrites() << " open at the server\n";

  // What was written: the first records, which took the free slots, and the newest ones.
  ASSERT_EQ(cloud.writes().size(), 1 + kInFlight + kQueued);
  std::set<std::string> expected;
  for (size_t i = 0; i < kInFlight; ++i) expected.insert("burst " + std::to_string(i));
  for (size_t i = kBurst - kQueued; i < kBurst; ++i) expected.insert("burst " + std::to_string(i));
  std::set<std::string> seen;
  for (size_t i = 1; i < cloud.writes().size(); ++i) seen.insert(messageOf(cloud.writes()[i]));
  EXPECT_TRUE(seen == expected);
  EXPECT_EQ(service.figures().written, 1 + kInFlight + kQueued);
  EXPECT_LE(cloud.peakOpenWrites(), kInFlight);
  EXPECT_NE(console.find("Cloud log dropped " + std::to_string(kBurst - kInFlight - kQueued) + " entries"),
            std::string::npos)
      << console;
  EXPECT_TRUE(sender->logs().empty());
}

TEST_F(LoggingServiceTest, TokenIsRenewedShortlyBeforeItExpires) {
  start();
  ASSERT_TRUE(drained());  // nothing in flight when the clock jumps
  const int64_t renewAt = 3599 * 1000 - AccessTokenSource::refreshMarginMs;
  side.advance(renewAt - 1);
  auto write = writeOf({{"level", 4}, {"message", "still the first token"}});
  ASSERT_TRUE(write);
  EXPECT_EQ(write->authorization, "Bearer token-1");
  ASSERT_TRUE(drained());

  side.advance(1);
  write = writeOf({{"level", 4}, {"message", "a new token"}});
  ASSERT_TRUE(write);
  EXPECT_EQ(write->authorization, "Bearer token-2");
  EXPECT_EQ(cloud.tokenRequests().size(), 2u);
  EXPECT_TRUE(cloud.tokenRequests().back().signatureValid);
  ASSERT_TRUE(drained());

  // A token the API turns down is not used again.
  cloud.entriesStatus = 401;
  ASSERT_TRUE(writeOf({{"level", 4}, {"message", "refused"}}));
  ASSERT_TRUE(drained());
  cloud.entriesStatus = 200;
  write = writeOf({{"level", 4}, {"message", "after the refusal"}});
  ASSERT_TRUE(write);
  EXPECT_EQ(write->authorization, "Bearer token-3");
  ASSERT_TRUE(drained());

  // Without a token the waiting records fail, quietly, and the next one tries again.
  cloud.tokenStatus = 400;
  side.advance(3599 * 1000);
  const size_t writes = cloud.writes().size();
  for (int i = 0; i < 3; ++i) service.sendLog({{"level", 4}, {"message", "no token"}});
  ASSERT_TRUE(waitUntil([&] { return service.figures().failed == 4; }));
  EXPECT_EQ(cloud.writes().size(), writes);
  cloud.tokenStatus = 200;
  write = writeOf({{"level", 4}, {"message", "token again"}});
  ASSERT_TRUE(write);
  EXPECT_EQ(write->authorization, "Bearer token-4");
  EXPECT_TRUE(sender->logs().empty());
}

TEST_F(LoggingServiceTest, DecipheredMembersNeverReachALog) {
  ::testing::internal::CaptureStderr();
  const auto& secrets = cloud.secrets();
  // A line from the middle of the PEM: the key material itself.
  const std::string keyLine = QByteArray::fromStdString(secrets.privateKey).split('\n').at(5).toStdString();
  ASSERT_GE(keyLine.size(), 40u);

  // Failures on the way in: after decryption, at signing and at the token endpoint.
  Json broken = settings();
  broken["payload"].erase("token_uri");
  runTask(service.initialise(broken));
  cloud.tokenStatus = 400;
  runTask(service.initialise(settings()));
  cloud.tokenStatus = 200;

  start();
  Event::log().error("a failure", "what went wrong", "#0 somewhere");
  cloud.entriesStatus = 500;
  Event::log().warning("written into a failing endpoint");
  ASSERT_TRUE(waitForWrites(3));
  ASSERT_TRUE(drained());
  cloud.entriesStatus = 200;
  runLoop();

  const std::string console = ::testing::internal::GetCapturedStderr();
  std::vector<std::pair<std::string, std::string>> places = {{"console", console}};
  for (const auto& log : sender->logs()) places.emplace_back("log record", log.dump());
  for (const auto& write : cloud.writes()) places.emplace_back("entry", write.body.toStdString());
  for (const auto& [where, text] : places) {
    for (const std::string& secret : {secrets.privateKeyId, secrets.clientId, keyLine}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << where << " holds a secret: " << text;
    }
  }
}

}  // namespace
}  // namespace korvanta

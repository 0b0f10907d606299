#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "support/devserver_process.h"
#include "support/service_process.h"

namespace {

using korvanta::testing::ServiceProcess;
using Json = ServiceProcess::Json;

class KorvantaServiceProcess : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  void start(const std::string& config = "") { ASSERT_TRUE(service.start(config)); }
  void write(const std::string& text) { service.write(text); }
  static std::string eventLine(int type, bool processed, Json object = nullptr) {
    return ServiceProcess::eventLine(type, processed, std::move(object));
  }
  std::vector<Json> readUntil(const std::function<bool(const std::vector<Json>&)>& done) {
    return service.readUntil(done);
  }
  static bool has(const std::vector<Json>& events, int type, const char* message = nullptr) {
    return ServiceProcess::has(events, type, message);
  }
  void stop() { ASSERT_TRUE(service.stop()); }

  ServiceProcess service;
  std::vector<Json>& events = service.events;
  QProcess& process = service.process();
};

TEST_F(KorvantaServiceProcess, ChecksInAndPlaysTheStoredSettingsAfterARestart) {
  stop();
  korvanta::testing::DevServerProcess server;
  server.writeFile("device.json", R"({"device_id": "svc-1", "check_in_interval": 600000})");
  ASSERT_TRUE(server.start());
  start("server_list_host = " + server.hostAndPort() + "\n");

  // REQUEST_SERVER after 500 ms, then CHECK_IN 500 ms later: the settings change.
  readUntil([](const auto& events) { return has(events, 3); });
  QFile box(service.path("data/korvanta-player/device.box"));
  ASSERT_TRUE(box.open(QIODevice::ReadOnly));
  EXPECT_TRUE(box.readAll().contains("svc-1"));
  stop();
  const auto requestsBefore = server.requests().size();
  EXPECT_GE(requestsBefore, 2);

  start("server_list_host = " + server.hostAndPort() + "\n");
  readUntil([](const auto& events) { return has(events, 10); });
  for (const auto& event : events) {
    if (event["event"] != 10) continue;
    EXPECT_EQ(event["object"]["initial"], true);
    EXPECT_EQ(event["object"]["settings"]["device_id"], "svc-1");
    break;
  }
  EXPECT_EQ(server.requests().size(), requestsBefore);  // loaded before any request
  stop();
}

TEST_F(KorvantaServiceProcess, StartsTheServiceAndEchoesProcessedEvents) {
  readUntil([](const auto& events) { return has(events, 22, "[Not-in-cloud] FrontGroundService Started"); });
  EXPECT_TRUE(has(events, 2));    // ISOLATE_READY, sent by the service start
  EXPECT_FALSE(has(events, 1));   // the start's own ISOLATE_START stays inside

  write(eventLine(14, false));                   // DEVICE_START: handled, then echoed
  write(eventLine(35, true));                    // RESTART_PLAYER already processed: echoed only
  write(eventLine(8, false, "hello"));           // TOAST
  readUntil([](const auto& events) { return has(events, 8); });
  for (const auto& event : events) EXPECT_EQ(event["hadProcessed"], true);
  EXPECT_TRUE(has(events, 14));
  EXPECT_TRUE(has(events, 35));
  EXPECT_FALSE(has(events, 34));  // no STOP_PLAYER: the processed restart was not handled again

  write("{\"call\":\"stopService\"}\n");
  ASSERT_TRUE(process.waitForFinished(5000));
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 0);
}

TEST_F(KorvantaServiceProcess, BadLinesGetOneErrorLineEachAndAreSkipped) {
  write("not json\n");
  write("{\"call\":\"event\",\"arguments\":{\"event\":46,\"object\":null,\"response\":null,\"hadProcessed\":false}}\n");
  write("{\"call\":\"event\",\"arguments\":{\"event\":3,\"object\":null,\"response\":null,\"hadProcessed\":\"no\"}}\n");
  write("{\"call\":\"dance\"}\n");
  write(eventLine(5, false));  // TEST_EVENT still gets through
  readUntil([](const auto& events) { return has(events, 5); });
  write("{\"call\":\"stopService\"}\n");
  ASSERT_TRUE(process.waitForFinished(5000));
  EXPECT_EQ(process.exitCode(), 0);
  const auto errors = QString(process.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
  int skipped = 0;
  for (const auto& line : errors) skipped += line.contains("skipped input line") ? 1 : 0;
  EXPECT_EQ(skipped, 4) << process.readAllStandardError().toStdString();
}

TEST_F(KorvantaServiceProcess, OverlongAndDeepLinesAreRefusedAndTheNextLineTaken) {
  const size_t limit = 64 * 1024 * 1024;
  // A TOAST line padded with spaces to `length` bytes before its line break.
  const auto toast = [](const std::string& text, size_t length = 0) {
    std::string line = eventLine(8, false, text);
    line.pop_back();
    if (line.size() < length) line.append(length - line.size(), ' ');
    return line + "\n";
  };
  write(toast("at the limit", limit));
  write(toast("one byte over", limit + 1));
  const std::string deep = std::string(50000, '[') + std::string(50000, ']');
  write(R"({"call":"event","arguments":{"event":8,"object":)" + deep + R"(,"response":null,"hadProcessed":false}})"
        "\n");
  write(toast("after"));
  const auto toasts = [](const std::vector<Json>& events) {
    std::vector<Json> found;
    for (const auto& event : events) {
      if (event["event"] == 8) found.push_back(event["object"]);
    }
    return found;
  };
  service.readUntil([&](const auto& events) { return !toasts(events).empty() && toasts(events).back() == "after"; },
                    60000);
  EXPECT_EQ(toasts(events), (std::vector<Json>{"at the limit", "after"}));
  stop();
  const QString errors = process.readAllStandardError();
  EXPECT_EQ(errors.count("skipped input line: longer than 67108864 bytes"), 1) << errors.left(2000).toStdString();
  EXPECT_EQ(errors.count("skipped input line: not a JSON object"), 1) << errors.left(2000).toStdString();
}

TEST_F(KorvantaServiceProcess, ASupportDirectoryThatCannotBeUsedEndsTheStartWithItsCause) {
  struct Case {
    const char* name;
    QString dataHome;
    const char* cause;
  };
  const Case cases[] = {
      // The fixture's service holds it.
      {"in use", service.path("data"), "another player or service uses it"},
      {"cannot be made", "/proc/korvanta", "Could not create directory /proc/korvanta"},
  };
  readUntil([](const auto& events) { return has(events, 2); });  // ISOLATE_READY: the holder is up
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QProcess other;
    auto env = process.processEnvironment();
    env.insert("XDG_DATA_HOME", c.dataHome);
    other.setProcessEnvironment(env);
    other.start(QString(qgetenv("KORVANTA_BIN_DIR")) + "/korvanta-service", {});
    ASSERT_TRUE(other.waitForFinished(5000)) << "still running";
    EXPECT_EQ(other.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(other.exitCode(), 1);
    const std::string error = other.readAllStandardError().toStdString();
    const std::string expected = "korvanta-service: cannot use the support directory " +
                                 (c.dataHome + "/korvanta-player").toStdString() + ": " + c.cause;
    EXPECT_NE(error.find(expected), std::string::npos) << error;
    EXPECT_TRUE(other.readAllStandardOutput().isEmpty());
  }
  stop();  // the holder was not disturbed
}

TEST_F(KorvantaServiceProcess, EndOfInputEndsTheServiceCleanly) {
  process.closeWriteChannel();
  ASSERT_TRUE(process.waitForFinished(5000));
  EXPECT_EQ(process.exitCode(), 0);
}

}  // namespace

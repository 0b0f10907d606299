/*
 * Runs the built service as a child process and checks it from outside: commands go in as JSON
 * lines on standard input, events are read back from standard output, and diagnostics are matched
 * on standard error. The fixture starts a service before each of its tests, so a test that needs a
 * configuration stops that one and starts again. The remaining tests create their own service.
 * Where network traffic matters, a development server runs beside the service, and its request log
 * shows what was asked. Standard error is usually read after the service has stopped, so that its
 * last lines are included.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "runtime/constants/enums.h"
#include "support/devserver_process.h"
#include "support/service_process.h"
#include "support/wait.h"

namespace {

using korvanta::EventType;
using korvanta::testing::ServiceProcess;
using Json = ServiceProcess::Json;

// Gives the number that an event carries in the "event" field of a line, for comparison with what
// the service writes. Some tests below use the bare numbers instead.
int index(EventType type) { return korvanta::eventTypeIndex(type); }

// The lines of `text` that hold `part`.
QStringList linesWith(const QString& text, const QString& part) {
  // Empty lines are dropped, and a line counts once however often it holds `part`, so the size of
  // the result is a number of lines and not of matches.
  QStringList found;
  for (const auto& line : text.split('\n', Qt::SkipEmptyParts)) {
    if (line.contains(part)) found << line;
  }
  return found;
}

// Googletest builds a new fixture object for each test, so the events and error text collected in
// one test never reach the next.
class KorvantaServiceProcess : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  // ASSERT_TRUE returns only from this helper. A failure during SetUp keeps googletest from
  // running the test body, but after a failed start() inside a body the rest of that body still
  // runs. The same holds for stop().
  void start(const std::string& config = "") { ASSERT_TRUE(service.start(config)); }
  void write(const std::string& text) { service.write(text); }
  static std::string eventLine(int type, bool processed, Json object = nullptr) {
    return ServiceProcess::eventLine(type, processed, std::move(object));
  }
  std::vector<Json> readUntil(const std::function<bool(const std::vector<Json>&)>& done, int timeoutMs = 5000) {
    return service.readUntil(done, timeoutMs);
  }
  // Static, so that the lambdas passed to readUntil can call it without capturing the fixture.
  // Their own `events` parameter hides the member of that name.
  static bool has(const std::vector<Json>& events, int type, const char* message = nullptr) {
    return ServiceProcess::has(events, type, message);
  }
  void stop() { ASSERT_TRUE(service.stop()); }

  ServiceProcess service;
  // Both references are bound while the fixture is constructed, so `service` has to stay declared
  // above them. Tests go on using them after stop() and start(), which relies on ServiceProcess
  // keeping the same vector and QProcess object.
  std::vector<Json>& events = service.events;
  QProcess& process = service.process();
  QString errors;  // standard error read so far
  // Reading takes the bytes out of QProcess's buffer, so each call appends what is new to
  // `errors`. Text fetched by an earlier call stays available, and repeated calls do not count a
  // line twice.
  const QString& readErrors() {
    errors += QString::fromUtf8(process.readAllStandardError());
    return errors;
  }
  int count(int type, const char* message = nullptr) const {
    int found = 0;
    for (const auto& event : events) {
      // The type is compared first, so `object` is looked into only for events of the wanted type.
      // The conditional operator binds more loosely than &&, so the whole condition decides
      // between 1 and 0.
      found += event["event"] == type && (!message || event["object"]["message"] == message) ? 1 : 0;
    }
    return found;
  }
};

// Two runs share one data directory. The first fetches the settings from the server and stores
// them; the second must announce them as initial from that file, without asking the server again.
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
  // Counted after the stop, so that no late request of the first run can raise the number that the
  // second run is compared with.
  const auto requestsBefore = server.requests().size();
  EXPECT_GE(requestsBefore, 2);

  start("server_list_host = " + server.hostAndPort() + "\n");
  readUntil([](const auto& events) { return has(events, 10); });
  for (const auto& event : events) {
    // Only the first event 10 is checked, as it is the one that has to come from the stored file.
    if (event["event"] != 10) continue;
    EXPECT_EQ(event["object"]["initial"], true);
    EXPECT_EQ(event["object"]["settings"]["device_id"], "svc-1");
    break;
  }
  EXPECT_EQ(server.requests().size(), requestsBefore);  // loaded before any request
  stop();
}

// Follows three commands through the service: an unhandled event, one marked as already processed,
// and a toast. Each has to come back, but only an unhandled one may have effects of its own.
TEST_F(KorvantaServiceProcess, StartsTheServiceAndEchoesProcessedEvents) {
  readUntil([](const auto& events) { return has(events, 22, "[Not-in-cloud] FrontGroundService Started"); });
  EXPECT_TRUE(has(events, 2));    // ISOLATE_READY, sent by the service start
  EXPECT_FALSE(has(events, 1));   // the start's own ISOLATE_START stays inside

  write(eventLine(14, false));                   // DEVICE_START: handled, then echoed
  write(eventLine(35, true));                    // RESTART_PLAYER already processed: echoed only
  write(eventLine(8, false, "hello"));           // TOAST
  // The toast was written last, so its echo serves as the sign that the two lines before it have
  // been dealt with.
  readUntil([](const auto& events) { return has(events, 8); });
  // This covers every event read since the start, the service's own as well as the echoes: none
  // may leave with `hadProcessed` false.
  for (const auto& event : events) EXPECT_EQ(event["hadProcessed"], true);
  EXPECT_TRUE(has(events, 14));
  EXPECT_TRUE(has(events, 35));
  EXPECT_FALSE(has(events, 34));  // no STOP_PLAYER: the processed restart was not handled again

  write("{\"call\":\"stopService\"}\n");
  ASSERT_TRUE(process.waitForFinished(5000));
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 0);
}

// The four lines fail at different depths: text that does not parse, an event number that is
// refused, a `hadProcessed` that is not a boolean, and an unknown call. Exactly four error lines
// in all means that none is reported twice or passed over.
TEST_F(KorvantaServiceProcess, BadLinesGetOneErrorLineEachAndAreSkipped) {
  write("not json\n");
  write("{\"call\":\"event\",\"arguments\":{\"event\":47,\"object\":null,\"response\":null,\"hadProcessed\":false}}\n");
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
  // 64 * 1024 * 1024 is 67108864, the number the error text below must show. The line break is not
  // counted: a line of exactly this length is accepted, one byte more is refused.
  const size_t limit = 64 * 1024 * 1024;
  // A TOAST line padded with spaces to `length` bytes before its line break.
  const auto toast = [](const std::string& text, size_t length = 0) {
    std::string line = eventLine(8, false, text);
    // Takes off the line break that eventLine ends with, so that the padding goes before it.
    // Spaces after a JSON value do not change its meaning, so the padded line stays valid.
    line.pop_back();
    // The comparison has to come before the subtraction: with the default length 0 the unsigned
    // difference would wrap to a huge count.
    if (line.size() < length) line.append(length - line.size(), ' ');
    return line + "\n";
  };
  write(toast("at the limit", limit));
  write(toast("one byte over", limit + 1));
  // 50000 nested arrays make only 100000 characters, far below the length limit, so this line is
  // refused for its depth and reported as not being a JSON object.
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
  // The emptiness check must come first, because back() on an empty vector is undefined. The long
  // timeout leaves time for two lines of 64 MiB each to pass through the pipe and be parsed.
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
  // The first case collides with the directory that the fixture's running service holds. The
  // second names a place under /proc, where Linux lets nobody create directories.
  const Case cases[] = {
      // The fixture's service holds it.
      {"in use", service.path("data"), "another player or service uses it"},
      {"cannot be made", "/proc/korvanta", "Could not create directory /proc/korvanta"},
  };
  readUntil([](const auto& events) { return has(events, 2); });  // ISOLATE_READY: the holder is up
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QProcess other;
    // Starts from the environment of the fixture's service and replaces only the data home, so the
    // two processes differ in nothing else that is passed this way.
    auto env = process.processEnvironment();
    env.insert("XDG_DATA_HOME", c.dataHome);
    other.setProcessEnvironment(env);
    // KORVANTA_BIN_DIR must be set in the test's environment; without it the path would shrink to
    // "/korvanta-service".
    other.start(QString(qgetenv("KORVANTA_BIN_DIR")) + "/korvanta-service", {});
    ASSERT_TRUE(other.waitForFinished(5000)) << "still running";
    EXPECT_EQ(other.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(other.exitCode(), 1);
    const std::string error = other.readAllStandardError().toStdString();
    // The message names the directory that was wanted, then the cause. In the second case that is
    // /proc/korvanta/korvanta-player, while the cause names /proc/korvanta, the parent that could
    // not be made.
    const std::string expected = "korvanta-service: cannot use the support directory " +
                                 (c.dataHome + "/korvanta-player").toStdString() + ": " + c.cause;
    EXPECT_NE(error.find(expected), std::string::npos) << error;
    // The start has to fail before any event is written, so a reader of standard output sees
    // nothing from this process.
    EXPECT_TRUE(other.readAllStandardOutput().isEmpty());
  }
  stop();  // the holder was not disturbed
}

TEST_F(KorvantaServiceProcess, EndOfInputEndsTheServiceCleanly) {
  // Closing the write channel gives the service end of file on its standard input. It must then
  // finish with code 0, although no stopService call was sent.
  process.closeWriteChannel();
  ASSERT_TRUE(process.waitForFinished(5000));
  EXPECT_EQ(process.exitCode(), 0);
}

TEST_F(KorvantaServiceProcess, TheServiceCopiesTheScriptAndRestoresItAfterClearingAll) {
  const QString script = service.path("data/korvanta-player/contents/web/korvanta.js");
  QFile asset(QString(KORVANTA_SOURCE_DIR) + "/app/assets/korvanta.js");
  ASSERT_TRUE(asset.open(QIODevice::ReadOnly));
  const QByteArray expected = asset.readAll();
  // Opens the file afresh on each call and compares all bytes. A missing file and a partly written
  // one both give false.
  const auto copied = [&] {
    QFile file(script);
    return file.open(QIODevice::ReadOnly) && file.readAll() == expected;
  };

  // The first settings load finds no script and asks for it; the event comes back after the copy.
  readUntil([this](const auto&) { return count(index(EventType::MOVE_ASSET)) == 1; });
  EXPECT_TRUE(copied());

  // Clearing "all" removes the script along with the rest, so the service has to ask for it again.
  // The second MOVE_ASSET event marks the end of that copy.
  write(eventLine(index(EventType::CLEAR), false, "all"));
  readUntil([this](const auto&) { return count(index(EventType::MOVE_ASSET)) == 2; });
  EXPECT_TRUE(copied());

  // Not into a folder of someone else's.
  QTemporaryDir outside;
  write(eventLine(index(EventType::MOVE_ASSET), false,
                  Json{{"filename", "korvanta.js"}, {"path", outside.path().toStdString()}}));
  // A refused request is still echoed, so the third event shows that the refusal has happened and
  // the missing file is not merely late.
  readUntil([this](const auto&) { return count(index(EventType::MOVE_ASSET)) == 3; });
  EXPECT_FALSE(QFile::exists(outside.filePath("korvanta.js")));
  stop();
  EXPECT_EQ(linesWith(readErrors(), "MOVE_ASSET refused: \"" + outside.path() + "\" is outside the player's folders").size(),
            1) << errors.toStdString();
}

// The restart happens inside one process. The start message and ISOLATE_READY must each appear
// twice in the collected events, which keep those from before the restart, while the process id
// stays the same.
TEST_F(KorvantaServiceProcess, RestartAppStartsTheServiceAgainWithTheSameArguments) {
  const char* started = "[Not-in-cloud] FrontGroundService Started";
  readUntil([&](const auto& events) { return has(events, index(EventType::LOGGING), started); });
  const auto pid = process.processId();

  write(eventLine(index(EventType::RESTART_APP), false));
  readUntil([&](const auto&) { return count(index(EventType::LOGGING), started) == 2; }, 10000);
  EXPECT_EQ(count(index(EventType::LOGGING), started), 2);
  EXPECT_EQ(count(index(EventType::ISOLATE_READY)), 2);
  EXPECT_EQ(process.state(), QProcess::Running);
  EXPECT_EQ(process.processId(), pid);  // the same process, started afresh

  // The new start still takes its commands from the same standard input.
  write(eventLine(index(EventType::TEST_EVENT), false));
  readUntil([](const auto& events) { return has(events, index(EventType::TEST_EVENT)); });
  EXPECT_TRUE(has(events, index(EventType::TEST_EVENT)));
  stop();
}

TEST_F(KorvantaServiceProcess, AHugeInvalidCommandIsLoggedOnceAndCut) {
  // An opening bracket followed by 10 MiB of 'x' is not valid JSON. Its length is 10 * 1024 * 1024
  // + 1 = 10485761 bytes, the total that the shortened log message has to state.
  const std::string payload = "[" + std::string(10 * 1024 * 1024, 'x');
  write(eventLine(index(EventType::PROCESS_NOTIFICATION), false, payload));
  // The type check comes first, because get<std::string>() throws when the value is not text, and
  // only a logging event is expected to carry a text there.
  const auto invalid = [](const Json& event) {
    return event["event"] == index(EventType::LOGGING) &&
           event["object"]["message"].get<std::string>().starts_with("Notification Payload invalid ");
  };
  readUntil([&](const auto& events) { return std::any_of(events.begin(), events.end(), invalid); }, 20000);
  stop();

  std::vector<std::string> logged;
  for (const auto& event : events) {
    if (invalid(event)) logged.push_back(event["object"]["message"]);
  }
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_LT(logged[0].size(), 1200u);
  EXPECT_NE(logged[0].find("[10485761 bytes in all]"), std::string::npos) << logged[0];
  EXPECT_NE(logged[0].find("syntax error"), std::string::npos) << logged[0];  // and why

  const auto lines = linesWith(readErrors(), "Notification Payload invalid");
  ASSERT_EQ(lines.size(), 1) << errors.size();
  EXPECT_LT(lines[0].size(), 1300);
  // Bounds everything written to standard error, so the payload would be noticed even if it were
  // printed under another wording.
  EXPECT_LT(errors.size(), 100000);
}

TEST_F(KorvantaServiceProcess, SettingsThatCannotWorkAreNamedOnceAtStart) {
  stop();
  // Drains and drops what the run begun by SetUp wrote, so that the counts below cover only the
  // run with this configuration.
  readErrors();
  errors.clear();
  start("server_list_host = 127.0.0.1:9?x\naes_key = short\n");
  readUntil([](const auto& events) { return has(events, 2); });
  stop();
  readErrors();
  // "short" has 5 characters, which gives the length in the first text. The configuration has no
  // aes_iv, hence the second, and the "?x" after the port causes the third.
  for (const char* line : {"korvanta: aes_key is 5 bytes long, not 16 ASCII characters: enciphered settings will "
                           "not be read",
                           "korvanta: aes_iv is not set: enciphered settings will not be read",
                           "korvanta: server_list_host \"127.0.0.1:9?x\" carries a query or fragment"}) {
    EXPECT_EQ(linesWith(errors, line).size(), 1) << line << "\n" << errors.toStdString();
  }
}

// Both intervals are far too small, 0 ms and 1 ms. The service must raise each to 10000 ms, say so
// once, and send no more requests than the start itself needs.
TEST(KorvantaServiceIntervals, AZeroServerIntervalDoesNotFloodTheServer) {
  korvanta::testing::DevServerProcess server;
  // The server list's own settings set its period; the device settings the check-in's.
  server.writeFile("server.json", R"({"server_interval": 0})");
  server.writeFile("device.json", R"({"device_id": "svc-2", "check_in_interval": 1})");
  ASSERT_TRUE(server.start());
  ServiceProcess service;
  ASSERT_TRUE(service.start("server_list_host = " + server.hostAndPort() + "\n"));
  const auto serverLists = [&] { return server.requests().filter("POST /servers/").size(); };
  ASSERT_TRUE(korvanta::testing::waitUntil([&] { return serverLists() >= 1; }, 10000));
  // A zero interval repeated the request without pause: hundreds within these seconds. The
  // check-in's answer asks once more, for the new server settings' version.
  korvanta::testing::waitUntil([] { return false; }, 4000);
  // The observed 4 s are shorter than the 10 s minimum, so no periodic request falls into them.
  // Two are allowed: the first one and the one that follows the check-in's answer.
  EXPECT_LE(serverLists(), 2) << server.requests().join('\n').toStdString();
  EXPECT_LE(server.requests().filter("POST /check-in/").size(), 2) << server.requests().join('\n').toStdString();
  ASSERT_TRUE(service.stop());
  const QString errors = QString::fromUtf8(service.process().readAllStandardError());
  EXPECT_EQ(linesWith(errors, "server_interval 0 ms is below 10000 ms: using 10000 ms").size(), 1) << errors.toStdString();
  EXPECT_EQ(linesWith(errors, "check_in_interval 1 ms is below 10000 ms: using 10000 ms").size(), 1)
      << errors.toStdString();
}

// Check-in times as the server saw them arrive, in ms since `clock` started.
class CheckInTimes {
 public:
  // The clock starts here, so the object has to be created before the service for every time to
  // count from the same earlier moment.
  explicit CheckInTimes(korvanta::testing::DevServerProcess& server) : server_(server) { clock_.start(); }
  // Polls the server's log until it holds `count` check-ins or `timeoutMs` pass.
  const std::vector<qint64>& waitFor(size_t count, int timeoutMs) {
    korvanta::testing::waitUntil(
        [&] {
          // A request gets the time of the poll that first sees it, so a time can be late by one
          // polling step, and requests found by the same poll share one value.
          const auto seen = static_cast<size_t>(server_.requests().filter("POST /check-in/").size());
          while (times_.size() < seen) times_.push_back(clock_.elapsed());
          return times_.size() >= count;
        },
        timeoutMs);
    // The reference stays valid as long as this object, and later calls extend the same vector. A
    // caller that keeps it sees the new times without asking again.
    return times_;
  }
  qint64 now() const { return clock_.elapsed(); }

 private:
  korvanta::testing::DevServerProcess& server_;
  QElapsedTimer clock_;
  std::vector<qint64> times_;
};

TEST(KorvantaServiceIntervals, ChecksInEveryIntervalAndACommandKeepsOneCadence) {
  korvanta::testing::DevServerProcess server;
  server.writeFile("device.json", R"({"device_id": "svc-3", "check_in_interval": 10000})");
  ASSERT_TRUE(server.start());
  ServiceProcess service;
  CheckInTimes checkIns(server);
  ASSERT_TRUE(service.start("server_list_host = " + server.hostAndPort() + "\n"));
  // 10 s and up to a tenth more each; the poll and a loaded machine add a little.
  constexpr qint64 kSlackMs = 700;
  const auto& times = checkIns.waitFor(3, 40000);
  ASSERT_GE(times.size(), 3u) << server.requests().join('\n').toStdString();
  for (size_t i = 1; i < 3; ++i) {
    // With the slack, the distance between two check-ins has to lie between 9300 and 11700 ms.
    EXPECT_GE(times[i] - times[i - 1], 10000 - kSlackMs) << i;
    EXPECT_LE(times[i] - times[i - 1], 11000 + kSlackMs) << i;
  }
  // A command's check-in 4 s into the period: the next one follows it by the interval, and the
  // one that was due 6 s later is gone.
  korvanta::testing::waitUntil([&] { return checkIns.now() >= times[2] + 4000; }, 6000);
  service.write(ServiceProcess::eventLine(index(EventType::PROCESS_NOTIFICATION), false,
                                          R"([{"type":"EVENT","event":"CHECK_IN"}])"));
  checkIns.waitFor(5, 20000);
  ASSERT_GE(times.size(), 5u) << server.requests().join('\n').toStdString();
  EXPECT_GE(times[3] - times[2], 4000 - kSlackMs);
  EXPECT_LE(times[3] - times[2], 6000);
  // Had the old timer survived the command, a check-in would follow about 6 s later, well below
  // the 9300 ms required here.
  EXPECT_GE(times[4] - times[3], 10000 - kSlackMs);
  EXPECT_LE(times[4] - times[3], 11000 + kSlackMs);
  ASSERT_TRUE(service.stop());
}

TEST(KorvantaServiceServerList, AHostWrittenWithASchemeIsFollowedOrRefusedInOneLine) {
  korvanta::testing::DevServerProcess server;
  server.writeFile("device.json", R"({"device_id": "svc-4", "check_in_interval": 600000})");
  ASSERT_TRUE(server.start());
  struct Case {
    std::string value;
    bool followed;
  };
  const std::vector<Case> cases = {{"http://" + server.hostAndPort(), true},
                                   {"http://" + server.hostAndPort() + "/", true},
                                   {"ftp://" + server.hostAndPort(), false}};
  for (const auto& item : cases) {
    SCOPED_TRACE(item.value);
    // One server serves all three cases and its log keeps growing, so each case counts only the
    // requests added after this point.
    const auto before = server.requests().filter("POST /servers/").size();
    ServiceProcess service;
    ASSERT_TRUE(service.start("server_list_host = " + item.value + "\n"));
    if (item.followed) {
      service.readUntil([](const auto& events) { return ServiceProcess::has(events, index(EventType::DEVICE_CHANGED)); },
                        10000);
      EXPECT_TRUE(ServiceProcess::has(service.events, index(EventType::DEVICE_CHANGED)));
    } else {
      // The predicate never holds, so this simply reads for 2 s and gives a wrongly sent request
      // time to reach the server's log.
      service.readUntil([](const auto&) { return false; }, 2000);
    }
    ASSERT_TRUE(service.stop());
    // Followed: asked (and asked again for the server settings' new version), and answered.
    const auto asked = server.requests().filter("POST /servers/").size() - before;
    EXPECT_EQ(asked > 0, item.followed) << asked;
    const QString errors = QString::fromUtf8(service.process().readAllStandardError());
    EXPECT_TRUE(linesWith(errors, "not found").isEmpty()) << errors.toStdString();
    EXPECT_EQ(linesWith(errors, "korvanta: server_list_host \"").size(), item.followed ? 0 : 1) << errors.toStdString();
  }
}

}  // namespace

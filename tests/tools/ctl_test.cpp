// korvanta-ctl as operators run it: the real program against a real broker, with the test
// standing in for the player.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <cstdlib>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/devserver_process.h"
#include "support/mosquitto_broker.h"
#include "support/wait.h"

namespace {

using Json = nlohmann::ordered_json;
using korvanta::testing::MosquittoBroker;
using korvanta::testing::MqttProbe;

// The status test publishes on this topic plus "/status" and passes no --status-topic, so it also
// relies on the program deriving that name from --topic.
const std::string kTopic = "korvanta/dev-7";

struct Outcome {
  // Stays -1 for a run that crashed or was killed, so such a run matches none of the exit codes
  // the tests expect (0 to 4).
  int exitCode = -1;
  std::string out;
  std::string err;
};

// One run of the program, started at once; the test acts as the player while it runs.
class Ctl {
 public:
  // start() returns at once, before the program has connected or sent anything, which lets the
  // test act as the player afterwards. KORVANTA_BIN_DIR has to name the folder that holds the
  // built programs.
  explicit Ctl(const QStringList& arguments) {
    process_.start(QString::fromLocal8Bit(qgetenv("KORVANTA_BIN_DIR")) + "/korvanta-ctl", arguments);
  }
  // Matters when a failed ASSERT leaves a test before finish(): the program is killed and reaped
  // here, so that the QProcess is not destroyed with a running child.
  ~Ctl() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  // Waits for its end; `probe` (when given) is kept pumping meanwhile.
  Outcome finish(MqttProbe* probe = nullptr) {
    // QProcess changes its state while events are processed, so both ways of waiting have to keep
    // the event loop running. The 20 s exceed the 10 s timeout that base() passes by default, so a
    // run without an answer should end by itself first.
    const auto ended = [this] { return process_.state() == QProcess::NotRunning; };
    const bool done = probe ? probe->waitUntil(ended, 20000) : korvanta::testing::waitUntil(ended, 20000);
    // A non-fatal check, because gtest's ASSERT macros return without a value and cannot be used
    // in a function that returns an Outcome.
    EXPECT_TRUE(done) << "korvanta-ctl did not end";
    // exitCode() means something only after a normal exit; a crash is mapped to -1 instead.
    return {process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1,
            process_.readAllStandardOutput().toStdString(), process_.readAllStandardError().toStdString()};
  }

 private:
  QProcess process_;
};

// For runs during which nobody has to act as the player: arguments that are refused, values the
// broker already retains, or commands without a reply. The temporary Ctl lives until finish() has
// returned its copy of the output.
Outcome runCtl(const QStringList& arguments) { return Ctl(arguments).finish(); }

// Gives each test a broker of its own and a client that is subscribed to the command topic before
// any korvanta-ctl starts. Commands reach only clients subscribed at that moment, so a later
// subscription could miss one. A test then usually starts a Ctl, takes its message with
// nextCommand(), answers with reply() and collects the result with finish().
class CtlTest : public ::testing::Test {
 protected:
  // The player connects to a running broker, so it can be made only after start(); that is why it
  // is an optional. A fatal failure here makes gtest skip the test's body.
  void SetUp() override {
    ASSERT_TRUE(broker.start());
    player.emplace(broker.port(), "player");
    ASSERT_TRUE(player->connected());
    ASSERT_TRUE(player->subscribe(kTopic));
  }
  // `timeout` is in seconds and may be a fraction: base(0.5) yields "--timeout 0.5", for tests
  // that wait for the timeout itself.
  QStringList base(double timeout = 10) const {
    return {"--broker", QString("127.0.0.1:%1").arg(broker.port()), "--topic", QString::fromStdString(kTopic),
            "--timeout", QString::number(timeout)};
  }
  // The one command of the next command message that reaches the player.
  Json nextCommand() {
    const auto message = player->next(kTopic, 10000);
    if (!message) {
      ADD_FAILURE() << "no command reached the player";
      return Json::object();
    }
    // With exceptions turned off, a malformed payload gives a discarded value, for which
    // is_array() is false, so it is reported by the check below instead of ending the test with an
    // exception.
    const auto parsed = Json::parse(message->payload, nullptr, false);
    // Commands travel as a JSON array even when there is only one; more or fewer than one element
    // counts as a failure.
    EXPECT_TRUE(parsed.is_array() && parsed.size() == 1) << message->payload;
    return parsed.is_array() && parsed.size() == 1 ? parsed[0] : Json::object();
  }
  // Answers a command as the player does: its response map with the handler's members added.
  void reply(const Json& command, const Json& members) {
    // Starting from the command's own response map sends its "topic" and "request" back unchanged,
    // which is how the program recognises the reply. For a response {"topic": T, "request": R} and
    // members {"data": 1}, T receives {"topic": T, "request": R, "data": 1}. A member with the
    // same name replaces the one from the map.
    Json answer = command.value("response", Json::object());
    for (const auto& [key, value] : members.items()) answer[key] = value;
    // A failure here leaves only reply(); the calling test goes on and then sees it in the
    // program's outcome.
    ASSERT_TRUE(player->publish(answer.value("topic", ""), answer.dump()));
  }

  MosquittoBroker broker;
  // Declared after the broker and so destroyed before it: the client goes while its broker still
  // exists.
  std::optional<MqttProbe> player;
};

TEST_F(CtlTest, InfoPrintsTheReplyToItsOwnRequest) {
  Ctl ctl(base() << "info" << "setting");
  const Json command = nextCommand();
  EXPECT_EQ(command["type"], "EVENT");
  EXPECT_EQ(command["event"], "DEVICE_INFO");
  EXPECT_EQ(command["data"], "setting");
  EXPECT_EQ(command["delay"], 0);
  const auto response = command.value("response", Json::object());
  // Fatal, because the stray message and the reply below are both published to this topic.
  ASSERT_TRUE(response["topic"].is_string());
  ASSERT_TRUE(response.contains("request"));

  // Something else on the reply topic is passed over.
  Json stray = response;
  // The stray differs from a real reply only in its request id and comes first. A program that
  // matched by topic alone would print it, and the checks of "data" and "request" below would
  // fail.
  stray["request"] = "someone-else";
  ASSERT_TRUE(player->publish(response["topic"], stray.dump()));
  // The accents and the symbol show that UTF-8 text passes from the reply to stdout unharmed.
  const Json data = {{"device_id", "dev-7"}, {"device_name", "Foyer café ☕"}};
  reply(command, {{"type", "setting"}, {"data", data}});

  const auto outcome = ctl.finish(&*player);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  const auto printed = Json::parse(outcome.out, nullptr, false);
  EXPECT_EQ(printed["data"], data) << outcome.out;
  EXPECT_EQ(printed["request"], response["request"]);
  EXPECT_EQ(printed["type"], "setting");
}

// The report of plays as a table for people and as CSV, with names that need quoting.
TEST_F(CtlTest, PlaysPrintsTheReportAsATableOrCsv) {
  // The values are picked for their formatting: a name with a comma and quotes, a content without
  // the section and source members, whose cells stay blank, and 72.25 seconds, which both formats
  // print with one decimal as 72.2.
  const Json data = {
      {"from", "2026-01-01T00:00:00.000Z"},
      {"to", "2026-01-02T00:00:00.000Z"},
      {"contents", {{{"content_id", "promo"}, {"name", "Spring, \"big\" sale"}, {"plays", 3}, {"seconds", 90.0}}}},
      {"sources",
       {{{"content_id", "promo"}, {"section_id", "left"}, {"section_index", 0}, {"source", "s1"},
         {"source_id", "17"}, {"type", "image"}, {"name", "a.png"}, {"plays", 12}, {"seconds", 72.25}}}},
      {"journal", {{"bytes", 5120}, {"records", 4}, {"oldest_undelivered", "2026-01-01T23:59:00.000Z"}, {"dropped", 0}}}};
  // `query` is what the command must carry as "data"; `printed` is the complete stdout.
  struct Case {
    QStringList arguments;
    Json query;
    std::string printed;
  };
  // Without --from the query holds nothing but its type, and a given --from is passed on as typed.
  // The CSV has CRLF line ends, doubles the quotes inside a quoted field, and leaves out the
  // heading and the journal line.
  const std::vector<Case> cases = {
      {{"plays"},
       {{"type", "plays"}},
       "Plays from 2026-01-01T00:00:00.000Z to 2026-01-02T00:00:00.000Z\n"
       "KIND     CONTENT_ID  SECTION_ID  SECTION_INDEX  SOURCE  SOURCE_ID  TYPE   NAME                PLAYS  SECONDS\n"
       "content  promo                                                            Spring, \"big\" sale  3      90.0\n"
       "source   promo       left        0              s1      17         image  a.png               12     72.2\n"
       "Journal: 5120 bytes, 4 undelivered records, the oldest from 2026-01-01T23:59:00.000Z, 0 dropped\n"},
      {{"plays", "--csv", "--from", "2026-01-01T00:00:00Z"},
       {{"type", "plays"}, {"from", "2026-01-01T00:00:00Z"}},
       "kind,content_id,section_id,section_index,source,source_id,type,name,plays,seconds\r\n"
       "content,promo,,,,,,\"Spring, \"\"big\"\" sale\",3,90.0\r\n"
       "source,promo,left,0,s1,17,image,a.png,12,72.2\r\n"},
  };
  // Both runs get the same report, so a difference in their output comes from the arguments alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    Ctl ctl(base() << c.arguments);
    const Json command = nextCommand();
    EXPECT_EQ(command["event"], "DEVICE_INFO");
    EXPECT_EQ(command["data"], c.query);
    reply(command, {{"type", "plays"}, {"data", data}});
    const auto outcome = ctl.finish(&*player);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    // Compared as a whole, so the padding counts too: a column is as wide as its widest cell plus
    // two spaces. KIND is padded to 9 characters because "content" has 7.
    EXPECT_EQ(outcome.out, c.printed);
  }
}

TEST_F(CtlTest, ScreenshotWritesTheImageOfTheReply) {
  QTemporaryDir folder;
  // The length is given because the data holds a zero byte: 4 + 18 + 4 = 26 bytes. Without it the
  // string would end after 22, and the test would no longer cover zero bytes.
  const std::string jpeg("\xFF\xD8\xFF\xE0 not a real image \x00\x01\xFF\xD9", 26);
  // Only a base64 data URL is turned into a file; a reply with other text, or with no data at all,
  // ends with exit code 1.
  const struct {
    const char* name;
    Json data;
    int exitCode;
  } cases[] = {
      {"image", "data:image/jpeg;base64," + QByteArray::fromStdString(jpeg).toBase64().toStdString(), 0},
      {"not a data URL", "no image here", 1},
      {"no data", nullptr, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = folder.filePath(QString(c.name) + ".jpg");
    Ctl ctl(base() << "screenshot" << file << "--max" << "640" << "--quality" << "70");
    const Json command = nextCommand();
    EXPECT_EQ(command["event"], "SCREENSHOT");
    // The options arrive as text but must be sent as JSON numbers; "640" as a string would not
    // compare equal.
    EXPECT_EQ(command["data"], (Json{{"max", 640}, {"quality", 70}}));
    // A null case leaves the "data" member out of the reply altogether, instead of sending it as
    // null.
    reply(command, c.data.is_null() ? Json::object() : Json{{"data", c.data}});
    const auto outcome = ctl.finish(&*player);
    EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err;
    QFile written(file);
    if (c.exitCode == 0) {
      ASSERT_TRUE(written.open(QIODevice::ReadOnly));
      EXPECT_EQ(written.readAll().toStdString(), jpeg);
    } else {
      // A failed run must not leave even an empty file under the requested name.
      EXPECT_FALSE(written.exists());
      EXPECT_NE(outcome.err.find("no JPEG image"), std::string::npos) << outcome.err;
    }
  }
}

TEST_F(CtlTest, CommandsWithoutReplyAreSentAsGiven) {
  // Shows how arguments become a command: toast sends its text as a JSON string, while send parses
  // its data argument as JSON and uses null when there is none. Event names are accepted in lower
  // case ("check_in" becomes CHECK_IN), and the delay is 0 unless given.
  const struct {
    QStringList arguments;
    Json command;
  } cases[] = {
      {{"toast", "Grüße aus Köln"}, {{"type", "EVENT"}, {"event", "TOAST"}, {"data", "Grüße aus Köln"}, {"delay", 0}}},
      {{"send", "check_in"}, {{"type", "EVENT"}, {"event", "CHECK_IN"}, {"data", nullptr}, {"delay", 0}}},
      {{"send", "CLEAR", R"({"type":"downloads"})", "--delay", "1500"},
       {{"type", "EVENT"}, {"event", "CLEAR"}, {"data", {{"type", "downloads"}}}, {"delay", 1500}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    Ctl ctl(base() + c.arguments);
    // The whole command is compared, so a "response" member would fail here: the program must not
    // ask for a reply it will not wait for. Json is an ordered_json, whose comparison also depends
    // on the order of the members.
    EXPECT_EQ(nextCommand(), c.command);
    const auto outcome = ctl.finish(&*player);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "sent\n");
  }
}

// The counterpart of the test above: with --wait the same command carries a response map, which
// reply() needs, and the program prints the answer instead of "sent".
TEST_F(CtlTest, SendWithWaitPrintsTheReply) {
  Ctl ctl(base() << "send" << "active_contents" << "--wait");
  const Json command = nextCommand();
  EXPECT_EQ(command["event"], "ACTIVE_CONTENTS");
  reply(command, {{"data", Json::array({"c-1"})}});
  const auto outcome = ctl.finish(&*player);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(Json::parse(outcome.out, nullptr, false)["data"], Json::array({"c-1"})) << outcome.out;
}

TEST_F(CtlTest, StatusPrintsTheRetainedValueWithItsMeaning) {
  // Published as retained, so the broker hands the value to the program although that subscribes
  // only later.
  ASSERT_TRUE(player->publish(kTopic + "/status", "5", 1, true));
  Outcome outcome = runCtl(base() << "status");
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "5 running, content status (also on the waiting screen: see info downloads)\n");

  // The number has to be the whole payload: "5x" is printed as it came and not read as 5. Numbers
  // without a meaning, such as 3 and -1, are reported as unknown but still end with exit code 0.
  const std::pair<const char*, const char*> cases[] = {
      {"0", "0 offline: the player lost its broker, or ended without saying goodbye\n"},
      {"1", "1 stopped or paused\n"},
      {"4", "4 started: the player runs and has not yet reported its content\n"},
      {"9", "9 running, the \"push_status\" of an active content\n"},
      {"3", "3 unknown status\n"},
      {"-1", "-1 unknown status\n"},
      {"ready", "ready\n"},  // not a number: printed as it came
      {"5x", "5x\n"},
  };
  int n = 0;
  for (const auto& [payload, printed] : cases) {
    // A fresh topic for each payload (elsewhere/state0, state1 and so on) keeps an earlier
    // retained value from being read. base() still passes --topic, whose status topic holds "5",
    // so these cases also show that --status-topic wins.
    const std::string topic = "elsewhere/state" + std::to_string(n++);
    ASSERT_TRUE(player->publish(topic, payload, 1, true));
    outcome = runCtl(base() << "status" << "--status-topic" << QString::fromStdString(topic));
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.out, printed) << payload;
  }

  // Nothing is retained on this topic, so the program waits out its half second; exit code 4 tells
  // this from an unreachable broker, which gives 3.
  outcome = runCtl(base(0.5) << "status" << "--status-topic" << "nothing/here");
  EXPECT_EQ(outcome.exitCode, 4);
  EXPECT_NE(outcome.err.find("no status on nothing/here"), std::string::npos) << outcome.err;
}

// Three players' retained values, a value elsewhere that is no player's, and a removed one.
TEST_F(CtlTest, PlayersListsEveryRetainedStatusInWords) {
  // The wording is shorter than that of the status command: 5 is "playing" here and "running,
  // content status" there.
  const struct {
    std::string topic;
    std::string value;
    std::string words;
  } players[] = {
      {"korvanta/hall-1/status", "5", "5 playing"},
      {"korvanta/hall-2/status", "0", "0 offline"},
      {"korvanta/lobby/status", "7", "7 playing, content status 7"},
  };
  for (const auto& p : players) ASSERT_TRUE(player->publish(p.topic, p.value, 1, true));
  ASSERT_TRUE(player->publish("korvanta/gone/status", "4", 1, true));
  // In MQTT an empty retained payload deletes the retained value, so this player must not be
  // listed.
  ASSERT_TRUE(player->publish("korvanta/gone/status", "", 1, true));
  ASSERT_TRUE(player->publish("other/x/status", "1", 1, true));
  // Hides the fixture's broker, hence the this-> on the right. There is no --topic, because
  // players refuses it.
  const QStringList broker = {"--broker", QString("127.0.0.1:%1").arg(this->broker.port()), "--timeout", "10"};

  Outcome outcome = runCtl(broker + QStringList{"players"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  const QStringList lines = QString::fromStdString(outcome.out).split('\n', Qt::SkipEmptyParts);
  // The header and three players; the removed value and other/x/status are left out. Fatal, since
  // the lines are indexed below.
  ASSERT_EQ(lines.size(), 4) << outcome.out;
  EXPECT_TRUE(lines[0].startsWith("TOPIC")) << outcome.out;
  for (size_t i = 0; i < std::size(players); ++i) {
    SCOPED_TRACE(players[i].topic);
    // Only runs of two or more spaces separate columns, because the words contain single ones, as
    // in "7 playing, content status 7".
    const QStringList columns = lines[static_cast<int>(i) + 1].split(QRegularExpression("  +"));
    ASSERT_EQ(columns.size(), 3) << lines[static_cast<int>(i) + 1].toStdString();
    EXPECT_EQ(columns[0].toStdString(), players[i].topic);
    EXPECT_EQ(columns[1].toStdString(), players[i].words);
    EXPECT_EQ(columns[2], "retained");
  }

  // Another filter, and a status that is no number.
  ASSERT_TRUE(player->publish("site/a/state", "busy", 1, true));
  outcome = runCtl(broker + QStringList{"players", "--status-topic", "site/+/state"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_NE(outcome.out.find("site/a/state  busy not a status"), std::string::npos) << outcome.out;
  EXPECT_EQ(outcome.out.find("korvanta/"), std::string::npos) << outcome.out;

  // Listening: a player that changes meanwhile is shown with the time its value arrived.
  Ctl listening(broker.mid(0, 2) + QStringList{"--timeout", "3", "players", "--wait"});
  // Time to take the retained values first, so that the change comes live.
  QElapsedTimer since;
  since.start();
  // The change at about 1.5 s falls within the 3 s for which the other program listens. Published
  // too early, it could be taken as the retained value and be listed as "retained" instead of with
  // a time.
  player->waitUntil([&] { return since.elapsed() >= 1500; }, 3000);
  ASSERT_TRUE(player->publish("korvanta/hall-2/status", "4", 1, true));
  outcome = listening.finish(&*player);
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  const QRegularExpression changed("korvanta/hall-2/status +4 started +(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ)");
  const auto match = changed.match(QString::fromStdString(outcome.out));
  ASSERT_TRUE(match.hasMatch()) << outcome.out;
  const auto seen = QDateTime::fromString(match.captured(1), Qt::ISODate);
  // The printed time has whole seconds and is UTC; 10 s either way leaves room for the rest of the
  // run but would expose a time given in another zone.
  EXPECT_LT(std::abs(seen.secsTo(QDateTime::currentDateTimeUtc())), 10) << outcome.out;

  outcome = runCtl(broker.mid(0, 2) + QStringList{"--timeout", "1", "players", "--status-topic", "none/+/status"});
  EXPECT_EQ(outcome.exitCode, 4);
  EXPECT_NE(outcome.err.find("no player status on none/+/status"), std::string::npos) << outcome.err;
}

// Real players: three of korvanta-fleet against the development server and the broker. One that
// dies is listed by the will its broker published.
TEST(CtlPlayers, ListsTheRealPlayersOfABrokerAndOneThatDiedAsOffline) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.start());
  korvanta::testing::DevServerProcess server;
  // Written before the server starts, so that the settings are there when the first player asks
  // for them.
  server.writeFile("device.json", Json{{"device_id", "hall"}, {"check_in_interval", 600000}}.dump());
  ASSERT_TRUE(server.start({"--broker", QString("127.0.0.1:%1").arg(broker.port()), "--per-player"}));
  QTemporaryDir home;
  QProcess fleet;
  // The fleet's stderr goes straight to the test's own output, which leaves stdout to the JSON
  // reports parsed below.
  fleet.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  fleet.start(QString::fromLocal8Bit(qgetenv("KORVANTA_BIN_DIR")) + "/korvanta-fleet",
              {"--players", "3", "--server", QString::fromStdString(server.hostAndPort()), "--rate", "10", "--interval",
               "1", "--json", "--home", home.path()});
  std::map<std::string, long long> pids;
  // Holds the beginning of a report whose line end has not been read yet.
  QByteArray pending;
  // Called again and again by waitUntil. Each call appends the new output, takes off the complete
  // lines and judges by the last report among them; a call without a new report returns false. On
  // the way it records the process ids, a later id replacing an earlier one of the same player.
  const auto allConnected = [&] {
    pending += fleet.readAllStandardOutput();
    qsizetype end = 0;
    bool connected = false;
    while ((end = pending.indexOf('\n')) >= 0) {
      const Json report = Json::parse(pending.left(end).toStdString(), nullptr, false);
      pending.remove(0, end + 1);
      if (!report.is_object() || !report.contains("players")) continue;
      connected = report["players"].size() == 3;
      for (const auto& p : report["players"]) {
        connected = connected && p["state"] == "connected";
        if (p["pid"].is_number()) pids[p["device_id"].get<std::string>()] = p["pid"].get<long long>();
      }
    }
    return connected;
  };
  ASSERT_TRUE(korvanta::testing::waitUntil(allConnected, 60000));
  ASSERT_EQ(pids.size(), 3u);
  const QStringList ctl = {"--broker", QString("127.0.0.1:%1").arg(broker.port()), "--timeout", "10", "players"};
  // Each player publishes its status once connected: all three are retained.
  Outcome outcome;
  // Each call is a complete run of korvanta-ctl. The outcome is kept outside the lambda so that a
  // failed wait can show what the last run printed.
  const auto listsAll = [&](const QRegularExpression& row, int rows) {
    outcome = runCtl(ctl);
    return outcome.exitCode == 0 && QString::fromStdString(outcome.out).count(row) == rows;
  };
  // Both 4 and 5 are accepted, as a player may not have reported its content yet. With the
  // multiline option ^ and $ match at each line, so count() gives the number of matching rows.
  const QRegularExpression playing("^korvanta/hall-[0-9a-f]+/status +[45] (started|playing) +retained$",
                                   QRegularExpression::MultilineOption);
  ASSERT_TRUE(korvanta::testing::waitUntil([&] { return listsAll(playing, 3); }, 20000)) << outcome.out << outcome.err;
  for (const auto& [id, pid] : pids) EXPECT_NE(outcome.out.find("korvanta/" + id + "/status "), std::string::npos) << id;

  const auto& [gone, pid] = *pids.begin();
  // SIGKILL leaves the player no chance to publish anything, so the 0 expected below can come only
  // from the will that the broker holds for it.
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  const QRegularExpression offline("^korvanta/" + QString::fromStdString(gone) + "/status +0 offline +retained$",
                                   QRegularExpression::MultilineOption);
  // The other two must still be listed as playing: one death may not change their rows. Polled,
  // because the broker first has to notice the lost connection.
  EXPECT_TRUE(korvanta::testing::waitUntil([&] { return listsAll(offline, 1) && listsAll(playing, 2); }, 20000))
      << outcome.out << outcome.err;
  // Asks the fleet to end and gives it up to 20 s, while the server and the broker that its
  // players use still exist.
  fleet.terminate();
  korvanta::testing::waitUntil([&] { return fleet.state() == QProcess::NotRunning; }, 20000);
}

// The help names every event `send` takes and every type `info` asks, and only those pass.
TEST(CtlHelp, ListsTheEventsAndInfoTypesThatTheArgumentsAccept) {
  const auto help = runCtl({"--help"});
  ASSERT_EQ(help.exitCode, 0) << help.err;
  const QString text = QString::fromStdString(help.out);
  // Takes the text between the marker and the entry for plays. If the marker is missing, section()
  // returns an empty string, which the check of `names` below catches.
  const QString events = text.section("EVENT is one of:", 1).section("\n  plays", 0, 0);
  const QStringList names = events.split(QRegularExpression("[,\\s]+"), Qt::SkipEmptyParts);
  ASSERT_FALSE(names.isEmpty()) << help.out;
  for (const char* expected : {"CHECK_IN", "TOAST", "SCREENSHOT", "DEVICE_INFO", "CLEAR", "PLAY_RECORD"}) {
    EXPECT_TRUE(names.contains(expected)) << expected;
  }
  // An address where no broker is expected, with a short timeout since a program is started for
  // each name. An accepted name therefore ends with 3 and a refused one with 2.
  const QStringList broker = {"--broker", "127.0.0.1:1", "--topic", "t", "--timeout", "0.2"};
  // Every listed name passes the arguments' check (the broker is then unreachable: 3).
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_EQ(runCtl(broker + QStringList{"send", name}).exitCode, 3);
  }
  const QString types = text.section("TYPE is one of:", 1).section("\n  screenshot", 0, 0);
  QStringList typeNames;
  // Each type stands first on its own line, followed by its description, so the first word is the
  // name.
  for (const QString& line : types.split('\n', Qt::SkipEmptyParts)) typeNames << line.trimmed().section(' ', 0, 0);
  for (const char* expected : {"setting", "setting_all", "post", "contents", "server", "screen", "plays"}) {
    EXPECT_TRUE(typeNames.contains(expected)) << expected << " in " << types.toStdString();
  }
  for (const QString& type : typeNames) {
    SCOPED_TRACE(type.toStdString());
    EXPECT_EQ(runCtl(broker + QStringList{"info", type}).exitCode, 3);
  }
}

TEST_F(CtlTest, NoReplyInTimeEndsWithItsOwnExitCode) {
  Ctl ctl(base(0.5) << "info");
  // Taking the command without answering proves that it was sent, so the exit code stems from the
  // missing reply and not from the connection.
  const Json command = nextCommand();
  EXPECT_TRUE(command["data"].is_null());
  const auto outcome = ctl.finish(&*player);
  EXPECT_EQ(outcome.exitCode, 4);
  EXPECT_NE(outcome.err.find("no reply from the player"), std::string::npos) << outcome.err;
  EXPECT_TRUE(outcome.out.empty());
}

TEST(CtlBroker, UnreachableOrRefusingBrokerEndsWithItsOwnExitCode) {
  int closedPort = 0;
  {
    // Port 0 lets the system pick a free port; when the block ends the server closes, which leaves
    // a port number that nothing listens on.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    closedPort = server.serverPort();
  }
  Outcome outcome = runCtl({"--broker", QString("127.0.0.1:%1").arg(closedPort), "--topic", "t", "toast", "x"});
  EXPECT_EQ(outcome.exitCode, 3);
  EXPECT_NE(outcome.err.find("cannot reach the broker"), std::string::npos) << outcome.err;

  MosquittoBroker broker(MosquittoBroker::Options{false, {{"operator", "s3cret"}}});
  ASSERT_TRUE(broker.start());
  const QStringList base = {"--broker", QString("127.0.0.1:%1").arg(broker.port()), "--topic", "t", "--timeout", "5"};
  // Missing and wrong credentials both have to be refused; the last case shows that the broker
  // does accept its one account.
  const struct {
    QStringList credentials;
    int exitCode;
  } cases[] = {
      {{}, 3},
      {{"--user", "operator", "--password", "wrong"}, 3},
      {{"--user", "operator", "--password", "s3cret"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.credentials.join(' ').toStdString());
    outcome = runCtl(base + c.credentials + QStringList{"toast", "x"});
    EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err;
    if (c.exitCode == 3) {
      // A refusal shares exit code 3 with an unreachable broker, so the message has to tell the
      // two apart.
      EXPECT_NE(outcome.err.find("refused"), std::string::npos) << outcome.err;
    }
  }
}

TEST(CtlArguments, MistakesAreReportedBeforeAnythingIsSent) {
  // No broker is expected here. A mistake noticed only after connecting would end with 3, so the
  // exit code 2 checked below shows that the arguments are judged first.
  const QStringList broker = {"--broker", "127.0.0.1:1"};
  const QStringList topic = broker + QStringList{"--topic", "t"};
  // `says` is a fragment of the expected message. Several cases are near misses: the type
  // "settings" for "setting", port 0, an address without a host, or an option that belongs to
  // another command.
  const struct {
    QStringList arguments;
    const char* says;
  } cases[] = {
      {{"--topic", "t", "info"}, "--broker"},
      {{"--broker", "127.0.0.1:0", "--topic", "t", "info"}, "--broker needs"},
      {{"--broker", "127.0.0.1:port", "--topic", "t", "info"}, "--broker needs"},
      {{"--broker", ":1883", "--topic", "t", "info"}, "--broker needs"},
      {broker + QStringList{"info"}, "--topic"},
      {broker + QStringList{"status"}, "status needs --topic or --status-topic"},
      {topic, "a command is needed"},
      {topic + QStringList{"reboot"}, "unknown command: reboot"},
      {topic + QStringList{"info", "a", "b"}, "at most one argument"},
      {topic + QStringList{"info", "settings"}, "no such info type: settings"},
      {broker + QStringList{"players", "x"}, "players takes no argument"},
      {topic + QStringList{"players"}, "players takes --status-topic FILTER, not --topic"},
      {topic + QStringList{"status", "--wait"}, "--wait belongs to send and players"},
      {topic + QStringList{"screenshot"}, "the file to write"},
      {topic + QStringList{"toast"}, "the text"},
      {topic + QStringList{"send", "NO_SUCH_EVENT"}, "no such event: NO_SUCH_EVENT"},
      {topic + QStringList{"send", "TOAST", "{not json"}, "not valid JSON"},
      {topic + QStringList{"toast", "x", "--max", "5"}, "belong to screenshot"},
      {topic + QStringList{"screenshot", "a.jpg", "--max", "-5"}, "--max needs"},
      {topic + QStringList{"info", "--wait"}, "--wait belongs to send"},
      {topic + QStringList{"info", "--csv"}, "--csv, --from and --to belong to plays"},
      {topic + QStringList{"plays", "x"}, "plays takes no argument"},
      {topic + QStringList{"info", "--timeout", "0"}, "--timeout needs"},
      {topic + QStringList{"info", "--password", "p"}, "--password needs --user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    const auto outcome = runCtl(c.arguments);
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
    // Messages about mistakes go to stderr only, so a script that reads stdout does not take them
    // for a result.
    EXPECT_TRUE(outcome.out.empty());
  }
}

TEST(CtlHelp, NamesTheInfoTypesAndTheStatusNumbers) {
  // Help that was asked for is a success: exit code 0, with the text on stdout.
  const auto outcome = runCtl({"--help"});
  EXPECT_EQ(outcome.exitCode, 0);
  for (const char* word : {"setting_all", "active_contents", "screen", "downloads", "plays", "ok, black, frozen or waiting",
                           "stopped or paused", "6 and above"}) {
    EXPECT_NE(outcome.out.find(word), std::string::npos) << word << " in:\n" << outcome.out;
  }
}

}  // namespace

// The player run by a service manager: the notices it gives systemd over a notify socket of the
// test's own, and its orderly end on a stop signal with its command channel on a real broker.
#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <iostream>
#include <string>
#include <vector>

#include "support/devserver_process.h"
#include "support/mosquitto_broker.h"
#include "support/notify_socket.h"
#include "support/player_home.h"

namespace korvanta::testing {
namespace {

class SystemService : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(home_.valid()); }

  void TearDown() override {
    if (player_.state() == QProcess::NotRunning) return;
    player_.kill();
    player_.waitForFinished(5000);
  }

  // `channels`: the player's standard error is echoed to the test's unless it is kept.
  void startPlayer(const QProcessEnvironment& extra = {},
                   QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel) {
    auto env = home_.environment();
    for (const auto& name : extra.keys()) env.insert(name, extra.value(name));
    player_.setProcessEnvironment(env);
    player_.setProcessChannelMode(channels);
    player_.start(qEnvironmentVariable("KORVANTA_BIN_DIR") + "/player", {});
    ASSERT_TRUE(player_.waitForStarted(5000));
  }

  // Sends `signal` and waits for the end; the milliseconds it took, or -1 when it ran on.
  qint64 stopWith(int signal, int timeoutMs = 10000) {
    QElapsedTimer took;
    took.start();
    ::kill(static_cast<pid_t>(player_.processId()), signal);
    if (!player_.waitForFinished(timeoutMs)) return -1;
    return took.elapsed();
  }

  PlayerHome home_;
  QProcess player_;
};

TEST_F(SystemService, WatchdogBeatsOnlyWhileTheWorkerAnswers) {
  NotifySocket socket(home_.filePath("notify"));
  ASSERT_TRUE(socket.bound());
  QProcessEnvironment extra;
  extra.insert("NOTIFY_SOCKET", socket.path());
  // WatchdogSec=1.5: a beat every 500 ms.
  extra.insert("WATCHDOG_USEC", "1500000");
  // The worker hangs for 4 s, from 8 s after the start (well after the first frame).
  extra.insert("KORVANTA_TEST_HOLD_WORKER", "8000:4000");
  startPlayer(extra);

  ASSERT_TRUE(socket.waitFor("READY=1", 20000)) << "no READY=1";
  const qint64 ready = socket.times("READY=1").front();
  EXPECT_TRUE(socket.times("WATCHDOG=1").empty()) << "a beat before the first frame";
  // Until the hold is over and the beats are back.
  socket.waitFor("never sent", 14000);
  ASSERT_EQ(socket.times("READY=1").size(), 1u);

  const auto beats = socket.times("WATCHDOG=1");
  ASSERT_GE(beats.size(), 4u);
  EXPECT_LE(beats.front() - ready, 1500) << "the first beat came late";
  // One long silence (the hold, less at most a beat on either side); beats at their pace before
  // and after it.
  qint64 longest = 0;
  size_t silenceEnd = 0;
  for (size_t i = 1; i < beats.size(); ++i) {
    if (beats[i] - beats[i - 1] > longest) {
      longest = beats[i] - beats[i - 1];
      silenceEnd = i;
    }
  }
  EXPECT_GE(longest, 3000) << "beats went on while the worker hung";
  EXPECT_LE(longest, 6000);
  EXPECT_GE(silenceEnd, 2u) << "too few beats before the hold";
  EXPECT_GE(beats.size() - silenceEnd, 2u) << "the beats did not come back";
  for (size_t i = 1; i < beats.size(); ++i) {
    if (i != silenceEnd) {
      EXPECT_LE(beats[i] - beats[i - 1], 1500) << "beat " << i << " late";
    }
  }

  const qint64 took = stopWith(SIGTERM);
  ASSERT_GE(took, 0) << "the player ran on after SIGTERM";
  EXPECT_TRUE(socket.waitFor("STOPPING=1", 1000)) << "no STOPPING=1";
  EXPECT_EQ(player_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(player_.exitCode(), 0);
}

TEST_F(SystemService, AStopSignalEndsThePlayerWithAGoodbyeToTheBroker) {
  const std::string status = "korvanta/stop-1/status";
  MosquittoBroker broker;
  ASSERT_TRUE(broker.start());
  DevServerProcess server;
  server.writeFile("device.json", R"({"device_id": "stop-1", "check_in_interval": 600000})");
  ASSERT_TRUE(server.start({"--broker", QString::fromStdString("127.0.0.1:" + std::to_string(broker.port()))}));
  ASSERT_TRUE(home_.writeConfig("server_list_host = " + server.hostAndPort() + "\nconsole_log_level = off\n"));
  MqttProbe probe(broker.port());
  ASSERT_TRUE(probe.subscribe(status));

  const std::vector<std::pair<const char*, int>> stopSignals = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}};
  for (size_t run = 1; run <= stopSignals.size(); ++run) {
    const auto& [name, number] = stopSignals[run - 1];
    SCOPED_TRACE(name);
    const size_t before = probe.received(status).size();
    startPlayer();
    // Connected: its status has come.
    ASSERT_TRUE(probe.waitUntil([&] { return probe.received(status).size() > before; }, 30000)) << broker.log();

    const qint64 took = stopWith(number);
    ASSERT_GE(took, 0) << "the player ran on after " << name;
    std::cout << name << ": the player ended " << took << " ms after the signal\n";
    EXPECT_LE(took, 5000);
    EXPECT_EQ(player_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(player_.exitCode(), 0);
    EXPECT_TRUE(broker.waitForLog("Received DISCONNECT from", 5000, run)) << broker.log();
    // A will would follow the lost connection at once.
    probe.waitUntil([] { return false; }, 1000);
    for (const auto& message : probe.received(status)) EXPECT_NE(message.payload, "0");
  }
}

// A stop whose shutdown hangs (here the service worker is held busy and cannot let go) still
// ends in time, and says where it hung.
TEST_F(SystemService, AStopThatHangsEndsWithinFiveSecondsAllTheSame) {
  QProcessEnvironment extra;
  extra.insert("KORVANTA_TEST_HOLD_WORKER", "3000:60000");
  startPlayer(extra, QProcess::SeparateChannels);
  QThread::msleep(5000);  // the worker is held by now
  ASSERT_EQ(player_.state(), QProcess::Running);

  const qint64 took = stopWith(SIGTERM);
  ASSERT_GE(took, 0) << "the player ran on after SIGTERM";
  std::cout << "the hung stop ended " << took << " ms after the signal\n";
  EXPECT_LE(took, 5000);
  EXPECT_EQ(player_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(player_.exitCode(), 0);
  EXPECT_TRUE(player_.readAllStandardError().contains(
      "player: the stop did not end in time (it hung in the application's shutdown): ending at once"));
}

}  // namespace
}  // namespace korvanta::testing

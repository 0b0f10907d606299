// The player as a screen shows it: started against the development server with the demo
// content, then again with the server gone. The screen is read back from the X server.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <optional>

#include "display_support/display_window.h"
#include "support/devserver_process.h"
#include "support/mosquitto_broker.h"

namespace korvanta::testing {
namespace {

// The demo's welcome picture starts at this colour in its top-left corner; the waiting screen's
// gradient starts at another.
const QColor kWelcomeCorner("#1e3a5f");
const QColor kWaitingCorner("#0b1d3a");

class PlayerScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    for (const char* folder : {"tmp", "config", "data", "runtime"}) ASSERT_TRUE(QDir(home_.path()).mkpath(folder));
    QFile::setPermissions(home_.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  void TearDown() override { stop(); }

  // The bundled demo set on a development server, its media drawn as the demo script draws them.
  void serveDemo() {
    QProcess copy;
    copy.start("cp", {"-r", QStringLiteral(KORVANTA_SOURCE_DIR "/demo/."), server_->rootPath()});
    ASSERT_TRUE(copy.waitForFinished(10000));
    QProcess media;
    media.start(server_->rootPath() + "/make-media", {server_->rootPath()});
    ASSERT_TRUE(media.waitForFinished(60000)) << "ffmpeg too slow";
    ASSERT_EQ(media.exitCode(), 0) << media.readAllStandardError().toStdString();
    ASSERT_TRUE(broker_.start());
    // The server hands the player this broker for its command channel.
    ASSERT_TRUE(server_->start({"--broker", QString::fromStdString("127.0.0.1:" + std::to_string(broker_.port()))}));
    QFile config(home_.filePath("player.conf"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    config.write(("server_list_host = " + server_->hostAndPort() + "\nconsole_log_level = off\n").c_str());
  }

  void startPlayer() {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", home_.filePath("tmp"));
    env.insert("XDG_CONFIG_HOME", home_.filePath("config"));
    env.insert("XDG_DATA_HOME", home_.filePath("data"));
    env.insert("XDG_RUNTIME_DIR", home_.filePath("runtime"));
    env.insert("KORVANTA_CONFIG", home_.filePath("player.conf"));
    player_.setProcessEnvironment(env);
    player_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    player_.start(qEnvironmentVariable("KORVANTA_BIN_DIR") + "/player", {});
    ASSERT_TRUE(player_.waitForStarted(5000));
  }

  void stop() {
    if (player_.state() == QProcess::NotRunning) return;
    player_.terminate();
    if (!player_.waitForFinished(5000)) {
      player_.kill();
      player_.waitForFinished(5000);
    }
  }

  // Runs korvanta-ctl against the player's topic, as an operator does (the demo device's id);
  // its exit code, or -1 when it did not end in time.
  int ctl(const QStringList& command) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(qEnvironmentVariable("KORVANTA_BIN_DIR") + "/korvanta-ctl",
                  QStringList{"--broker", QString::fromStdString("127.0.0.1:" + std::to_string(broker_.port())),
                              "--topic", "korvanta/demo-001"} +
                      command);
    if (!process.waitForFinished(20000)) return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }

  // The whole X screen, as the people in front of it see it.
  static QImage screen() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }

  bool screenShows(const QColor& corner, int timeoutMs) {
    return DisplayWindow::waitUntil([&] { return nearColor(screen().pixelColor(8, 8), corner, 10); }, timeoutMs);
  }

  QTemporaryDir home_;
  MosquittoBroker broker_;
  std::optional<DevServerProcess> server_{std::in_place};
  QProcess player_;
};

TEST_F(PlayerScreen, PlaysTheDemoAndAgainOfflineAfterARestart) {
  serveDemo();
  startPlayer();
  ASSERT_TRUE(screenShows(kWaitingCorner, 20000)) << "the waiting screen never showed";
  ASSERT_TRUE(screenShows(kWelcomeCorner, 60000)) << "the demo's first picture never showed";
  // The left section is two thirds of the screen: the picture ends there.
  const QImage shown = screen();
  EXPECT_FALSE(nearColor(shown.pixelColor(900, 8), kWelcomeCorner, 10));
  stop();

  server_.reset();  // the server is gone: nothing answers on its port
  startPlayer();
  EXPECT_TRUE(screenShows(kWelcomeCorner, 5000)) << "the stored content did not come back offline";
}

TEST_F(PlayerScreen, AScreenshotCommandReturnsTheScreenScaledAsAJpeg) {
  serveDemo();
  startPlayer();
  ASSERT_TRUE(screenShows(kWelcomeCorner, 60000)) << "the demo's first picture never showed";
  const QString shot = home_.filePath("shot.jpg");
  ASSERT_EQ(ctl({"screenshot", shot, "--max", "640"}), 0);
  const QImage image(shot, "JPEG");
  ASSERT_FALSE(image.isNull()) << "no JPEG written";
  EXPECT_EQ(image.size(), QSize(640, 360));
  // The screen at half its size: the welcome picture in the corner.
  EXPECT_TRUE(nearColor(image.pixelColor(4, 4), kWelcomeCorner, 16)) << image.pixelColor(4, 4).name().toStdString();
}

TEST_F(PlayerScreen, AStopCommandClosesTheWindowAndThePlayerEndsWithZero) {
  serveDemo();
  startPlayer();
  ASSERT_TRUE(screenShows(kWelcomeCorner, 60000)) << "the demo's first picture never showed";
  ASSERT_EQ(ctl({"send", "STOP_PLAYER"}), 0);
  ASSERT_TRUE(player_.waitForFinished(15000)) << "the player did not end";
  EXPECT_EQ(player_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(player_.exitCode(), 0);
}

}  // namespace
}  // namespace korvanta::testing

// The X server under a playing player ends: the player ends too, with one line and code 1,
// never of a crash, and the next start does not count it against the content on screen.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <nlohmann/json.hpp>

#include "display_support/display_window.h"
#include "display_support/player_rig.h"

namespace korvanta::testing {
namespace {

constexpr const char* kLine = "player: the display connection is lost (the X server ended?): ending with code 1";

// An X server of the test's own, which the test may end.
class PrivateXServer {
 public:
  bool start() {
    server_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x720x24", "-nolisten", "tcp"});
    if (!server_.waitForStarted(5000)) return false;
    DisplayWindow::waitUntil([&] { return server_.canReadLine(); }, 10000);
    const QByteArray number = server_.readLine().trimmed();
    display_ = number.isEmpty() ? QString() : ":" + QString::fromLatin1(number);
    return !display_.isEmpty();
  }
  void kill() {
    server_.kill();
    server_.waitForFinished(5000);
  }
  const QString& display() const { return display_; }

 private:
  QProcess server_;
  QString display_;
};

TEST(DisplayLoss, ThePlayerEndsWithOneLineAndCodeOneAndTheContentIsNotCountedAgainstIt) {
  PlayerRig rig;
  ASSERT_TRUE(rig.valid());
  const nlohmann::ordered_json text = {{"id", "text"}, {"name", "Text"}, {"type", "text"},
                                       {"params", {{"text", "On screen"}, {"backgroundcolor", "#FF204060"}, {"duration", 0}}}};
  const nlohmann::ordered_json content = {
      {"id", "shown"}, {"modified_time", "1"}, {"width", 1280}, {"height", 720},
      {"sections", {{{"id", "all"}, {"x", 0}, {"y", 0}, {"w", 1280}, {"h", 720}, {"sources", {text}}}}}};
  rig.serveContents(PlayerRig::alwaysShown(content));
  ASSERT_TRUE(rig.startServer());
  const QString record = rig.homePath("data/korvanta-player/restart_guard.json");
  const auto showing = [&] {
    QFile file(record);
    if (!file.open(QIODevice::ReadOnly)) return nlohmann::json();
    const auto json = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    return json.is_object() ? json.value("showing", nlohmann::json()) : nlohmann::json();
  };

  // Twice in a row: were it counted as a kill, the content would be skipped at the third start.
  for (int loss = 1; loss <= 2; ++loss) {
    PrivateXServer x;
    ASSERT_TRUE(x.start()) << "no private X server";
    QProcessEnvironment env;
    env.insert("DISPLAY", x.display());
    const qsizetype logBefore = rig.log().size();
    ASSERT_TRUE(rig.startPlayer(env));
    ASSERT_TRUE(DisplayWindow::waitUntil([&] { return !showing().empty(); }, 60000)) << "the content never showed";
    QThread::msleep(1000);  // a few frames of it
    x.kill();
    ASSERT_TRUE(rig.player().waitForFinished(10000)) << "the player outlived its display";
    EXPECT_EQ(rig.player().exitStatus(), QProcess::NormalExit) << "a crash, at loss " << loss;
    EXPECT_EQ(rig.player().exitCode(), 1);
    EXPECT_EQ(rig.log().mid(logBefore).count(kLine), 1) << rig.log().mid(logBefore).toStdString();
  }

  ASSERT_TRUE(rig.startPlayer());
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return !showing().empty(); }, 60000))
      << "the content was skipped after the display's loss";
  EXPECT_EQ(showing(), nlohmann::json::parse(R"([{"id":"shown","modified_time":"1"}])"));
}

}  // namespace
}  // namespace korvanta::testing

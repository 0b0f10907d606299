#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <filesystem>

#include "runtime/event_sender.h"
#include "services/file_manager.h"
#include "services/korvanta/korvanta_service_internal.h"
#include "runtime/side.h"
#include "runtime/task.h"
#include "support/fake_platform.h"
#include "support/wait.h"
#include "runtime/config.h"

namespace korvanta {
namespace {

using testing::waitUntil;

// A UI side on the test's thread in virtual time, joined to a real service worker thread.
class TwoSides : public ::testing::Test {
 protected:
  TwoSides() : uiClock(std::make_shared<VirtualClock>()), ui(uiClock, Config{}) {
    facade = std::make_shared<KorvantaServiceInternal>(&platform);
  }
  // A destructor's body runs before the members are destroyed, so the facade is shut down while
  // events, which the listeners fill, still exists.
  ~TwoSides() override { facade->shutdown(); }

  void initialise() {
    bool done = false;
    // The coroutine outlives the temporary lambda, so the facade and the flag are passed as
    // parameters. Reference captures would be read from a lambda that is gone.
    spawn([](KorvantaServiceInternal& facade, bool& done) -> QCoro::Task<> {
      co_await facade.initialise();
      done = true;
    }(*facade, done));
    ASSERT_TRUE(waitUntil([&] { return done; }));
  }

  std::vector<EventPtr> received(EventType type) const {
    std::vector<EventPtr> result;
    for (const auto& event : events) {
      if (event->type() == type) result.push_back(event);
    }
    return result;
  }

  testing::FakePlatform platform;
  std::shared_ptr<VirtualClock> uiClock;
  SideScope ui;
  std::shared_ptr<KorvantaServiceInternal> facade;
  std::vector<EventPtr> events;
};

TEST_F(TwoSides, EveryEventComesBackProcessed) {
  facade->listenEvent([this](const EventPtr& event) { events.push_back(event); });
  initialise();
  // ISOLATE_START went out only after the facade listened, so its echo is not missed.
  ASSERT_TRUE(waitUntil([&] { return !received(EventType::ISOLATE_READY).empty(); }));
  EXPECT_EQ(events.front()->type(), EventType::ISOLATE_START);

  // The object and the response must survive the trip through both threads, with the processed
  // mark as the only change.
  Event(EventType::TEST_EVENT, Json{{"n", 1}}, Json{{"topic", "t"}}).send();
  ASSERT_TRUE(waitUntil([&] { return !received(EventType::TEST_EVENT).empty(); }));
  const auto echo = received(EventType::TEST_EVENT).front();
  EXPECT_TRUE(echo->hadProcessed);
  EXPECT_EQ(echo->object, (Json{{"n", 1}}));
  EXPECT_EQ(echo->response, (Json{{"topic", "t"}}));
  for (const auto& event : events) EXPECT_TRUE(event->hadProcessed) << eventTypeName(event->type());
}

TEST_F(TwoSides, ListenersShareOneInstanceAndJoinLate) {
  std::vector<EventPtr> second;
  facade->listenEvent([this](const EventPtr& event) { events.push_back(event); });
  initialise();
  ASSERT_TRUE(waitUntil([&] { return !received(EventType::ISOLATE_READY).empty(); }));
  facade->listenEvent([&](const EventPtr& event) { second.push_back(event); });
  Event(EventType::TEST_EVENT).send();
  auto secondTest = [&]() -> EventPtr {
    for (const auto& event : second) {
      if (event->type() == EventType::TEST_EVENT) return event;
    }
    return nullptr;
  };
  ASSERT_TRUE(waitUntil([&] { return secondTest() && !received(EventType::TEST_EVENT).empty(); }));
  // The pointers are compared, not the contents: both listeners get the same event object, so a
  // change made by one would be seen by the other.
  EXPECT_EQ(secondTest().get(), received(EventType::TEST_EVENT).front().get());
  for (const auto& event : second) EXPECT_NE(event->type(), EventType::ISOLATE_START);  // joined late
}

TEST_F(TwoSides, EventsBeforeTheHandshakeAreLost) {
  facade->listenEvent([this](const EventPtr& event) { events.push_back(event); });
  Event(EventType::TOAST, "too early").send();
  initialise();
  Event(EventType::TOAST, "in time").send();
  ASSERT_TRUE(waitUntil([&] { return !received(EventType::TOAST).empty(); }));
  // Waiting for the service to be ready as well gives the early event time to turn up before the
  // count.
  ASSERT_TRUE(waitUntil([&] { return !received(EventType::ISOLATE_READY).empty(); }));
  ASSERT_EQ(received(EventType::TOAST).size(), 1u);
  EXPECT_EQ(received(EventType::TOAST).front()->object, "in time");
}

TEST_F(TwoSides, WorkerLogsReachTheUiSideAfterHandling) {
  facade->listenEvent([this](const EventPtr& event) { events.push_back(event); });
  initialise();
  // The worker logs "Service ready" when it handles ISOLATE_READY.
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& event : received(EventType::LOGGING)) {
      if (event->object["message"] == "Service ready") return true;
    }
    return false;
  }));
  // Logs made on the worker take the same path as other events and are handled before they are
  // passed on.
  for (const auto& event : received(EventType::LOGGING)) EXPECT_TRUE(event->hadProcessed);
}

TEST_F(TwoSides, AProcessedEventIsPassedOnUntouched) {
  facade->listenEvent([this](const EventPtr& event) { events.push_back(event); });
  initialise();
  ASSERT_TRUE(waitUntil([&] { return !received(EventType::ISOLATE_READY).empty(); }));
  Event restart(EventType::RESTART_PLAYER);
  // The mark is set before sending, so the worker returns the event without running its handler.
  restart.processed();
  restart.send();
  ASSERT_TRUE(waitUntil([&] { return !received(EventType::RESTART_PLAYER).empty(); }));
  // Handled, it would have sent STOP_PLAYER at once.
  waitUntil([] { return false; }, 200);
  EXPECT_TRUE(received(EventType::STOP_PLAYER).empty());
}

TEST_F(TwoSides, ContentViewIsLoggedAfterHalfASecondAndAfterItsEnd) {
  facade->listenEvent([this](const EventPtr& event) { events.push_back(event); });
  initialise();
  const Json content = {{"id", 7}, {"name", "Menu"}, {"duration", 15000}, {"other", true}};
  // The view is held back for 500 ms on the UI side's clock and the end is not. The end is
  // therefore logged first although it is sent second.
  Event(EventType::CONTENT_VIEW, Json{{"content", content}}).send();
  Event(EventType::CONTENT_END, Json{{"content", content}, {"timer", 1234}}).send();
  auto messages = [&] {
    std::vector<Json> found;
    for (const auto& event : received(EventType::LOGGING)) {
      const auto message = event->object["message"];
      if (message == "Content view" || message == "Content end") found.push_back(event->object);
    }
    return found;
  };
  ASSERT_TRUE(waitUntil([&] { return messages().size() == 1; }));
  uiClock->advance(499);
  EXPECT_EQ(messages().size(), 1u);
  uiClock->advance(1);
  ASSERT_TRUE(waitUntil([&] { return messages().size() == 2; }));
  const auto logs = messages();
  // Only id, name and duration are kept, so "other" is gone, and the id 7 becomes text. The end
  // takes its duration from the timer, as the number 1234, and the view takes it from the content,
  // as the text "15000".
  EXPECT_EQ(logs[0], (Json{{"level", 2},
                           {"message", "Content end"},
                           {"payload", {{"content", {{"id", "7"}, {"name", "Menu"}, {"duration", 1234}}}}}}));
  EXPECT_EQ(logs[1], (Json{{"level", 2},
                           {"message", "Content view"},
                           {"payload", {{"content", {{"id", "7"}, {"name", "Menu"}, {"duration", "15000"}}}}}}));
}

TEST_F(TwoSides, TheUiCopiesTheScriptOnlyIntoOwnFolders) {
  // The worker's first settings load finds no script in the web folder and asks for a copy.
  const QString script = QString::fromStdString((supportDirectory() / "contents/web/korvanta.js").string());
  QFile::remove(script);  // earlier suites of this process may have left one
  facade->listenEvent([this](const EventPtr& event) { events.push_back(event); });
  initialise();
  // Checking the size and not mere existence keeps the test from going on with a file that has
  // been created but not yet filled.
  ASSERT_TRUE(waitUntil([&] { return QFile(script).size() > 0; }, 10000));
  QFile copied(script);
  ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
  EXPECT_EQ(copied.readAll().toStdString(), FileManager::readAsset("korvanta.js"));

  QTemporaryDir outside;
  const std::vector<Json> refused = {
      {{"filename", "korvanta.js"}, {"path", outside.path().toStdString()}},
      {{"filename", "../korvanta.js"}, {"path", (supportDirectory() / "contents/web").string()}},
      {{"filename", "korvanta.png"}, {"path", (supportDirectory() / "contents/../../escape").string()}},
  };
  // The worker's own request for the script has come back by now or may have. Refused requests
  // come back too, so the wait below is for three more.
  const size_t before = received(EventType::MOVE_ASSET).size();
  for (const auto& object : refused) Event(EventType::MOVE_ASSET, object).send();
  ASSERT_TRUE(waitUntil([&] { return received(EventType::MOVE_ASSET).size() == before + refused.size(); }, 5000));
  EXPECT_FALSE(QFile::exists(outside.filePath("korvanta.js")));
  EXPECT_FALSE(QFile::exists(QString::fromStdString((supportDirectory() / "korvanta.js").string())));
  // The path contents/../../escape climbs from contents to the support directory and then to its
  // parent, so that is where the folder would have appeared.
  EXPECT_FALSE(std::filesystem::exists(supportDirectory().parent_path() / "escape"));
}

TEST(Facade, InitialiseFailsWithoutAPlatformToken) {
  SideScope ui(std::make_shared<RealClock>(), Config{});
  KorvantaServiceInternal facade(nullptr);
  bool failed = false;
  spawn([](KorvantaServiceInternal& facade, bool& failed) -> QCoro::Task<> {
    // The exception is caught inside the coroutine because spawn would otherwise catch and log it,
    // and the test could not see it.
    try {
      co_await facade.initialise();
    } catch (const std::runtime_error&) {
      failed = true;
    }
  }(facade, failed));
  EXPECT_TRUE(waitUntil([&] { return failed; }, 1000));
}

}  // namespace
}  // namespace korvanta

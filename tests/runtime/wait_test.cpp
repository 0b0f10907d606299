#include "runtime/wait.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QString>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "support/virtual_side.h"

namespace korvanta {
namespace {

using testing::VirtualSide;

class Emitter final : public QObject {
  Q_OBJECT
 signals:
  void pinged();
  void answered(const std::string& text);
  void paired(int number, const QString& name);
};

// A coroutine the test owns: it runs at once and its frame is destroyed with it, resumed or not,
// so that a wait that never ends leaves nothing behind.
struct Probe {
  struct promise_type {
    Probe get_return_object() { return Probe{std::coroutine_handle<promise_type>::from_promise(*this)}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }
  };
  explicit Probe(std::coroutine_handle<promise_type> handle) : handle(handle) {}
  Probe(Probe&& other) noexcept : handle(std::exchange(other.handle, {})) {}
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  ~Probe() {
    if (handle) handle.destroy();
  }
  std::coroutine_handle<promise_type> handle;
};

// How a wait for Emitter::answered ended, and when.
struct Ending {
  bool resumed = false;
  std::optional<std::string> answer;
  int64_t atMs = -1;
  bool insideEmit = false;  // resumed while the emitter was still emitting
};

bool emitting = false;

void answer(Emitter& emitter, const std::string& text) {
  emitting = true;
  emit emitter.answered(text);
  emitting = false;
}

Probe awaitAnswer(Emitter& emitter, int64_t timeoutMs, Ending& ending) {
  ending.answer = co_await waitForSignal(&emitter, &Emitter::answered, timeoutMs);
  ending.resumed = true;
  ending.atMs = Side::current().clock().elapsedMs();
  ending.insideEmit = emitting;
}

// A side in virtual time, an emitter and how one wait for its answer ended.
struct Scene {
  VirtualSide side;
  std::unique_ptr<Emitter> emitter = std::make_unique<Emitter>();
  Ending ending;

  Probe awaitAnswer(int64_t timeoutMs) { return korvanta::awaitAnswer(*emitter, timeoutMs, ending); }
  void answer(const std::string& text) { korvanta::answer(*emitter, text); }
  size_t activeTimers() { return side.clock().activeTimers(); }
};

TEST(WaitForSignalTest, WhicheverComesFirstEndsTheWait) {
  struct Case {
    const char* name;
    std::optional<int64_t> emitAtMs;
    int64_t timeoutMs;
    std::optional<std::string> answer;
    int64_t endsAtMs;
  };
  const std::vector<Case> cases = {
      {"signal before the time-out", 100, 500, "hello", 100},
      {"time-out before the signal", 800, 500, std::nullopt, 500},
      {"signal and no time-out", 100000, kNoTimeout, "hello", 100000},
      {"time-out and no signal", std::nullopt, 300, std::nullopt, 300},
      {"zero time-out", std::nullopt, 0, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    Scene scene;
    std::shared_ptr<Timer> emission;
    if (c.emitAtMs) emission = scene.side.clock().singleShot(*c.emitAtMs, [&] { scene.answer("hello"); });
    Probe probe = scene.awaitAnswer(c.timeoutMs);
    EXPECT_FALSE(scene.ending.resumed) << c.name << ": ended before anything came";

    scene.side.advance(200000);
    EXPECT_TRUE(scene.ending.resumed) << c.name;
    EXPECT_EQ(scene.ending.answer, c.answer) << c.name;
    EXPECT_EQ(scene.ending.atMs, c.endsAtMs) << c.name;
    EXPECT_FALSE(scene.ending.insideEmit) << c.name << ": resumed inside the emitter's stack";
    // A time-out left behind would fire into a wait that is over.
    EXPECT_EQ(scene.activeTimers(), 0u) << c.name;
  }
}

TEST(WaitForSignalTest, ResumesFromTheEventLoopAfterTheEmitterReturns) {
  Scene scene;
  Probe probe = scene.awaitAnswer(500);

  scene.answer("first");
  EXPECT_FALSE(scene.ending.resumed) << "resumed inside the emission";
  scene.answer("second");  // the emitter goes on; the wait took the first emission only
  scene.side.settle();
  ASSERT_TRUE(scene.ending.resumed);
  EXPECT_FALSE(scene.ending.insideEmit);
  EXPECT_EQ(scene.ending.answer, "first");
  EXPECT_EQ(scene.ending.atMs, 0);
}

TEST(WaitForSignalTest, NeverResumesOnceTheSenderIsDestroyed) {
  struct Case {
    const char* name;
    bool emitFirst;  // the signal came, its resumption is still pending
  };
  const std::vector<Case> cases = {
      {"destroyed while waiting", false},
      {"destroyed after its signal, before the loop resumed the coroutine", true},
  };
  for (const auto& c : cases) {
    Scene scene;
    Probe probe = scene.awaitAnswer(500);
    if (c.emitFirst) scene.answer("late");
    scene.emitter.reset();

    scene.side.advance(1000);
    EXPECT_FALSE(scene.ending.resumed) << c.name;
    EXPECT_EQ(scene.activeTimers(), 0u) << c.name;
  }
}

TEST(WaitForSignalTest, AWaitEndedWithItsCoroutineLeavesNothingToResume) {
  Scene scene;
  {
    Probe probe = scene.awaitAnswer(500);
    scene.answer("pending");  // the resumption is posted ...
  }  // ... and the coroutine's frame is gone before the loop delivers it
  scene.side.advance(1000);
  scene.answer("after");
  scene.side.settle();
  EXPECT_FALSE(scene.ending.resumed);
  EXPECT_EQ(scene.activeTimers(), 0u);
}

TEST(WaitForSignalTest, KeepsAnEmissionBetweenMakingAndAwaiting) {
  VirtualSide side;
  Emitter emitter;
  bool pinged = false;
  std::optional<std::tuple<int, QString>> pair;
  bool suspended = true;
  Probe probe = [](Emitter& emitter, bool& pinged, std::optional<std::tuple<int, QString>>& pair,
                   bool& suspended) -> Probe {
    auto ping = waitForSignal(&emitter, &Emitter::pinged, 500);
    auto both = waitForSignal(&emitter, &Emitter::paired);
    emit emitter.pinged();
    emit emitter.paired(7, QStringLiteral("seven"));
    pinged = co_await ping;
    pair = co_await both;
    suspended = false;  // reached without a turn of the loop
  }(emitter, pinged, pair, suspended);

  EXPECT_FALSE(suspended);
  EXPECT_TRUE(pinged);
  EXPECT_EQ(pair, std::make_tuple(7, QStringLiteral("seven")));
  EXPECT_EQ(side.clock().activeTimers(), 0u);
}

}  // namespace
}  // namespace korvanta

#include "wait_test.moc"

/*
 * Checks how the player judges its own screen: first the static helpers that size, compare and
 * classify a sample, then the whole root in a real window. In the scene tests the clock is
 * virtual, while drawing and capturing take real time, so a step moves the clock and then waits
 * for the outcome to appear. The verdict is read from the health record, from the log lines and
 * from the reply to a device request. One check interval comes to 30 s, which is why the tests
 * count time in checks.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QUrl>
#include <string>
#include <vector>

#include "display_support/display_window.h"
#include "display_support/render_hold.h"
#include "display_support/root_scene.h"
#include "display_support/test_videos.h"
#include "services/iso_date_time.h"
#include "views/components/web_error_dialog_state.h"
#include "views/screen/screen_health.h"

namespace korvanta::testing {
namespace {

using State = ScreenHealth::State;

// A new QImage has undefined pixels, so the fill is what makes the samples repeatable.
// imageContent() passes a larger size for the pictures it saves.
QImage filled(const QColor& colour, QSize size = ScreenHealth::kSampleSize) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

TEST(ScreenHealthSample, TellsDarkFromLit) {
  // The painters are temporaries that end with their statements, so both images are finished
  // before the table copies them.
  QImage logoOnBlack = filled(Qt::black);
  QPainter(&logoOnBlack).fillRect(2, 2, 5, 3, Qt::white);  // a small logo in a corner
  QImage halfLit = filled(Qt::black);
  QPainter(&halfLit).fillRect(0, 0, 32, 36, QColor("#406080"));
  struct Case {
    const char* name;
    QImage sample;
    bool dark;
  };
  // The logo lights only 5 x 3 = 15 pixels and is ignored, while 32 lit columns are not. A dim but
  // even picture such as #0b1d3a (11, 29, 58) counts as lit. A null image is not dark, so a
  // capture that yielded nothing cannot pass for a black screen.
  const std::vector<Case> cases = {
      {"black", filled(Qt::black), true},
      {"nearly black", filled(QColor(12, 12, 12)), true},
      {"a small logo on black", logoOnBlack, true},
      {"dark grey", filled(QColor(60, 60, 60)), false},
      {"half lit", halfLit, false},
      {"a dark blue", filled(QColor("#0b1d3a")), false},
      {"nothing captured", QImage(), false},
  };
  for (const auto& test : cases) EXPECT_EQ(ScreenHealth::isDark(test.sample), test.dark) << test.name;
}

TEST(ScreenHealthSample, KeepsTheShapeOfTheScreenWithinItsBounds) {
  EXPECT_EQ(ScreenHealth::sampleSize({1920, 1080}), QSize(64, 36));
  EXPECT_EQ(ScreenHealth::sampleSize({1280, 720}), QSize(64, 36));
  // A tall window is bound by its height: 1080 x 36 / 1920 = 20.25, which becomes 20.
  EXPECT_EQ(ScreenHealth::sampleSize({1080, 1920}), QSize(20, 36));
  EXPECT_EQ(ScreenHealth::sampleSize({1024, 768}), QSize(48, 36));
  // In proportion the height would be 10 x 64 / 4000 = 0.16, so it is held at one pixel; a height
  // of zero would leave an empty sample.
  EXPECT_EQ(ScreenHealth::sampleSize({4000, 10}), QSize(64, 1));
}

TEST(ScreenHealthSample, TheSamePictureAllowsForRoundingOnly) {
  const QImage base = filled(QColor(100, 150, 200));
  QImage oneStep = base.copy();
  // Channels that are off by 2, 2 and 1 still count as equal. The second copy is off by 30 in one
  // channel of one pixel, and that is enough to tell two samples apart.
  oneStep.setPixelColor(5, 5, QColor(102, 148, 201));
  QImage oneChanged = base.copy();
  oneChanged.setPixelColor(5, 5, QColor(100, 150, 230));
  EXPECT_TRUE(ScreenHealth::isSame(base, base.copy()));
  EXPECT_TRUE(ScreenHealth::isSame(base, oneStep));
  EXPECT_FALSE(ScreenHealth::isSame(base, oneChanged));
  EXPECT_FALSE(ScreenHealth::isSame(base, filled(QColor(100, 150, 200), {32, 18})));
  // Two null images are not the same either, so missing captures do not count as an unchanged
  // picture.
  EXPECT_FALSE(ScreenHealth::isSame(QImage(), QImage()));
}

TEST(ScreenHealthContents, OnlyContentsWithASourceThatDrawsAreExpectedToShow) {
  const auto contentOf = [](std::vector<std::string> types) {
    Json sources = Json::array();
    for (const auto& type : types) sources.push_back({{"type", type}});
    return Json{{"sections", Json::array({{{"sources", sources}}})}};
  };
  struct Case {
    const char* name;
    Json contents;
    bool draws;
  };
  // One drawing source in one content is enough. Input of the wrong shape gives false, not an
  // exception.
  const std::vector<Case> cases = {
      {"no content", Json::array(), false},
      {"not a list", Json("x"), false},
      {"a content without sections", Json::array({Json::object()}), false},
      {"blank sources only", Json::array({contentOf({"blank", "web-android"})}), false},
      {"an image", Json::array({contentOf({"image"})}), true},
      {"a blank content beside a video", Json::array({contentOf({"blank"}), contentOf({"video"})}), true},
  };
  for (const auto& test : cases) EXPECT_EQ(ScreenHealth::drawsSomething(test.contents), test.draws) << test.name;
}

// The root's self-check in virtual time, on what the window really shows.
class ScreenHealthScene : public RootScene {
 protected:
  const ScreenHealth& health() { return state.screenHealth(); }

  // One check: the interval passes, and the sample made off the UI thread is judged.
  void check() {
    // The time of the last check is the signal that a new one has ended: the clock has moved, so
    // the value differs.
    const Json before = health().record()["checked"];
    side.advance(ScreenHealth::kCheckIntervalMs);
    // A fatal assertion leaves only this helper; the calling test runs on with its own
    // expectations.
    ASSERT_TRUE(DisplayWindow::waitUntil([&] { return health().record()["checked"] != before; }, 10000))
        << "the check did not end";
  }

  Json imageContent(const std::string& id, const QColor& colour) {
    const QString file = folder.filePath(QString::fromStdString(id + ".png"));
    // EXPECT, because a fatal assertion cannot be used in a function that returns a value.
    EXPECT_TRUE(filled(colour, {320, 180}).save(file));
    return content(id, 0, Json::array({section(0, 0, 1280, 720, fileSource("image", file, id + ".png", 600000))}));
  }

  // A check made before the content is drawn could still sample the previous picture, so tests
  // wait for the centre pixel first.
  void showAndWait(const Json& actives, const QColor& centre) {
    showContents(actives);
    ASSERT_TRUE(DisplayWindow::waitUntil([&] { return nearColor(display.pixel(640, 360), centre); }))
        << "the content never showed";
  }

  std::vector<std::string> linesOf(LogLevel level) {
    std::vector<std::string> lines;
    for (const auto& message : side.sender().messages(level)) {
      // A search from position 0 can match only at the start, so this is a prefix test that drops
      // unrelated log lines.
      if (message.rfind("screen check:", 0) == 0) lines.push_back(message);
    }
    return lines;
  }

  Json screenAnswer() {
    // Replies accumulate, so the count taken before sending tells the new answer from older ones.
    // If none arrives, the result is a null Json and not a stale answer.
    const size_t before = replies().size();
    send(EventType::DEVICE_INFO, {{"type", "screen"}}, {{"topic", "t"}, {"request", "q"}});
    EXPECT_TRUE(awaitReplies(before + 1));
    const auto found = replies();
    return found.size() > before ? found.back() : Json();
  }
};

TEST_F(ScreenHealthScene, ABlackContentTurnsTheRecordBlackAtTheSecondCheckAndAColouredOneBackToOk) {
  EXPECT_EQ(health().record()["state"], "ok");
  EXPECT_TRUE(health().record()["checked"].is_null());
  showAndWait(Json::array({imageContent("dark", Qt::black)}), Qt::black);

  // Two dark checks in a row are needed for black, but a single lit one is enough to recover.
  check();
  EXPECT_EQ(health().state(), State::Ok) << "one dark check is not yet black";
  check();
  EXPECT_EQ(health().state(), State::Black);
  EXPECT_EQ(linesOf(LogLevel::warning).size(), 1u);
  check();
  EXPECT_EQ(linesOf(LogLevel::warning).size(), 1u) << "only a change is logged";

  const Json answer = screenAnswer();
  EXPECT_EQ(answer["type"], "screen");
  EXPECT_EQ(answer["request"], "q");
  EXPECT_EQ(answer["data"]["state"], "black");
  ASSERT_TRUE(answer["data"]["since"].is_string());
  ASSERT_TRUE(answer["data"]["checked"].is_string());
  EXPECT_TRUE(parseIsoDateTime(answer["data"]["since"].get<std::string>()));
  EXPECT_TRUE(parseIsoDateTime(answer["data"]["checked"].get<std::string>()));
  // ISO times of one format sort as text in the order of time. The third check must move "checked"
  // on by 30 s and leave "since" where the second put it.
  EXPECT_LT(answer["data"]["since"].get<std::string>(), answer["data"]["checked"].get<std::string>())
      << "black since the second check, checked at the third";

  showAndWait(Json::array({imageContent("lit", QColor("#2060c0"))}), QColor("#2060c0"));
  check();
  EXPECT_EQ(health().state(), State::Ok);
  EXPECT_EQ(linesOf(LogLevel::info).size(), 1u) << "the recovery is logged at info";
}

TEST_F(ScreenHealthScene, TheCheckSeesTheWholeWindowWithItsDialog) {
  // A black content: one dark check, then the error dialog over it at the next check. The screen
  // then shows the dialog, not black; once the dialog has closed itself it is black again.
  showAndWait(Json::array({imageContent("dark", Qt::black)}), Qt::black);
  check();
  // Stops 1 s short of the second check, so that the dialog can be raised and really drawn before
  // the sample is taken.
  side.advance(ScreenHealth::kCheckIntervalMs - 1000);
  state.display()->webErrorDialog()->pageFailed("Page", QUrl("http://127.0.0.1:1/"), -102, "refused", true);
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return nearColor(display.pixel(640, 360), Qt::white); }))
      << "the dialog never showed";
  const Json before = health().record()["checked"];
  side.advance(1000);
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return health().record()["checked"] != before; }, 10000));
  EXPECT_EQ(health().state(), State::Ok) << "a second dark check would have been black";

  // The dialog has already been open for 1 s of virtual time, so the remainder brings it exactly
  // to its end.
  side.advance(WebErrorDialogState::kOpenMs - 1000);
  ASSERT_FALSE(state.display()->webErrorDialog()->opened());
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return nearColor(display.pixel(640, 360), Qt::black); }));
  check();
  check();
  EXPECT_EQ(health().state(), State::Black);
}

// Two dark checks would turn a drawing content black, so both phases run at least that many. The
// state stays Ok because nothing on show is expected to draw.
TEST_F(ScreenHealthScene, DarknessThatIsMeantIsNotBlack) {
  // No content at all (the waiting screen), then a content of blank sources only.
  check();
  check();
  EXPECT_EQ(health().state(), State::Ok);
  showContents(Json::array({content("blank", 0, Json::array({section(0, 0, 1280, 720, {{"type", "blank"}})}))}));
  check();
  check();
  check();
  EXPECT_EQ(health().state(), State::Ok);
  EXPECT_TRUE(linesOf(LogLevel::warning).empty());
}

TEST_F(ScreenHealthScene, TheWaitingScreenWithContentsAssignedTurnsWaitingAfterAMinute) {
  // Nothing assigned: the waiting screen is what the screen should show.
  check();
  check();
  check();
  EXPECT_EQ(health().state(), State::Ok);

  // Only the assignment changes here. The waiting screen's time counts from when it appeared, so
  // the fourth check finds 4 x 30 = 120 s and reports at once.
  send(EventType::DEVICE_UI_UPDATE, {{"settings", {{"urls", {{{"url", "http://127.0.0.1:9/doc.json"}}}}}}});
  check();
  EXPECT_EQ(health().state(), State::Waiting) << "shown for 120 s with contents assigned";
  EXPECT_EQ(screenAnswer()["data"]["state"], "waiting");
  ASSERT_EQ(linesOf(LogLevel::warning).size(), 1u);

  showAndWait(Json::array({imageContent("lit", QColor("#2060c0"))}), QColor("#2060c0"));
  check();
  EXPECT_EQ(health().state(), State::Ok);

  // The main layer empties again: the minute counts from then, and must be passed.
  showContents(Json::array());
  check();
  check();
  EXPECT_EQ(health().state(), State::Ok) << "shown for 60 s is not yet more than a minute";
  // At 3 x 30 = 90 s the limit is passed. The return to Ok in between makes this a new change,
  // hence the second warning.
  check();
  EXPECT_EQ(health().state(), State::Waiting);
  EXPECT_EQ(linesOf(LogLevel::warning).size(), 2u);
}

TEST_F(ScreenHealthScene, AVideoWhoseFramesDoNotChangeIsFrozenAfterAMinute) {
  showAndWait(Json::array({content("still", 0,
                                   Json::array({section(0, 0, 1280, 720,
                                                        fileSource("video", stillVideo(), "still.mp4", kStillVideoMs))}))}),
              QColor(255, 128, 0));
  // The first check only supplies the sample to compare with. The second finds it unchanged for 30
  // s and the third for 60 s, which is enough for frozen.
  check();
  check();
  EXPECT_EQ(health().state(), State::Ok) << "30 s unchanged is not yet frozen";
  check();
  EXPECT_EQ(health().state(), State::Frozen);
  ASSERT_EQ(linesOf(LogLevel::warning).size(), 1u);
  EXPECT_EQ(screenAnswer()["data"]["state"], "frozen");
}

TEST_F(ScreenHealthScene, APlayingVideoIsNotFrozen) {
  showAndWait(Json::array({content("colours", 0,
                                   Json::array({section(0, 0, 1280, 720,
                                                        fileSource("video", colourVideo(), "clip.mp4", kColourVideoMs))}))}),
              Qt::red);
  // From the first to the last of four checks 90 s pass, more than a still video needs to be
  // judged frozen.
  for (int i = 0; i < 4; ++i) {
    // Each check sees another second of the video.
    const int second = secondOfColourVideo(display.pixel(640, 360));
    // The video plays in real time but the checks follow the virtual clock; without this wait
    // several checks could sample the same second.
    ASSERT_TRUE(DisplayWindow::waitUntil([&] { return secondOfColourVideo(display.pixel(640, 360)) != second; }, 10000));
    check();
  }
  EXPECT_EQ(health().state(), State::Ok);
  EXPECT_TRUE(linesOf(LogLevel::warning).empty());
}

// A render thread that hangs in the capture's frame (a stuck driver) while the UI thread goes on.
TEST_F(ScreenHealthScene, ACaptureThatDoesNotComeBackBeforeTheNextCheckIsFrozenUntilOneDoes) {
  const QColor blue("#2060c0");
  showAndWait(Json::array({imageContent("lit", blue)}), blue);
  check();
  ASSERT_EQ(health().state(), State::Ok);

  const Json before = health().record()["checked"];
  side.advance(ScreenHealth::kCheckIntervalMs);  // the check asks its capture
  // The hold comes after the check has asked, so that the frame it stops is the one meant for the
  // capture.
  RenderHold hold(display.window());
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return hold.held(); })) << "the capture's frame never began";
  side.advance(ScreenHealth::kCheckIntervalMs - 1);
  // One millisecond is left before the next check. Letting real time pass gives a verdict that
  // comes too early the chance to show.
  DisplayWindow::spin(200);
  EXPECT_EQ(health().record()["checked"], before) << "judged before its time was up";
  // Now the next check is due, and a capture still outstanding is judged frozen at once, without
  // the minute an unchanged picture takes.
  side.advance(1);
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return health().state() == State::Frozen; }, 5000));
  EXPECT_NE(health().record()["checked"], before);
  const auto warnings = linesOf(LogLevel::warning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "screen check: the screen is frozen: a capture of it did not come back from the render thread");
  // This answer has to arrive while the render thread is still held.
  EXPECT_EQ(screenAnswer()["data"]["state"], "frozen");

  // The next check has asked its own capture meanwhile; it comes back once the thread goes on.
  hold.release();
  // The clock is not moved again: the arrival of the pending capture alone brings the state back.
  EXPECT_TRUE(DisplayWindow::waitUntil([&] { return health().state() == State::Ok; }, 5000))
      << "a capture that came back in time";
  EXPECT_EQ(linesOf(LogLevel::info).size(), 1u);
}

}  // namespace
}  // namespace korvanta::testing

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "blocs/content_bloc.h"
#include "display_support/display_window.h"
#include "support/virtual_side.h"
#include "views/contents/content_layer.h"
#include "views/contents/display_context.h"
#include "views/contents/keyed_list_model.h"

namespace korvanta::testing {
namespace {

// A source that fills its box with one colour.
Json colour(const std::string& argb, int64_t durationMs, Json extra = Json::object()) {
  Json source = {{"type", "text"}, {"params", {{"text", ""}, {"backgroundcolor", argb}, {"duration", durationMs}}}};
  for (auto& [key, value] : extra.items()) source[key] = value;
  return source;
}

Json section(int x, int y, int w, int h, Json sources, Json extra = Json::object()) {
  Json map = {{"x", x}, {"y", y}, {"w", w}, {"h", h}, {"sources", std::move(sources)}};
  for (auto& [key, value] : extra.items()) map[key] = value;
  return map;
}

Json content(const std::string& id, int width, int height, Json sections) {
  return {{"id", id}, {"width", width}, {"height", height}, {"sections", std::move(sections)}};
}

// A layer of contents in a 1280x720 window, its timers in virtual time.
class ContentScene : public ::testing::Test {
 protected:
  VirtualSide side;
  DisplayWindow display;
  DisplayContext context{nullptr};
  KeyedListModel layer;

  void SetUp() override {
    context.setWindowSize(QSizeF(1280, 720));
    layer.setDisplay(&context);
    ASSERT_TRUE(display.load("import QtQuick\nimport Korvanta.Display\nContentLayer {}",
                             {{"contents", QVariant::fromValue(&layer)}}));
  }

  void show(const Json& contents) {
    showContents(layer, contents);
    side.settle();
  }

  // Waits (real time) until the pixel has the colour.
  bool shows(int x, int y, const QColor& expected, int timeoutMs = 3000) {
    return DisplayWindow::waitUntil([&] { return nearColor(display.pixel(x, y), expected); }, timeoutMs);
  }
};

TEST_F(ContentScene, SectionsAreScaledFromTheCanvasToTheWindow) {
  show(Json::array({content("c", 1920, 1080, Json::array({section(960, 0, 960, 1080, Json::array({colour("#FF0000", 0)}))}))}));
  ASSERT_TRUE(shows(641, 360, Qt::red));
  EXPECT_TRUE(nearColor(display.pixel(1279, 719), Qt::red));
  EXPECT_TRUE(nearColor(display.pixel(638, 360), Qt::black));
}

TEST_F(ContentScene, LaterSectionsCoverEarlierOnesAndFirstContentsCoverLaterOnes) {
  const Json first = content("first", 1280, 720, Json::array({section(0, 0, 200, 200, Json::array({colour("#FF0000", 0)})),
                                                             section(100, 0, 200, 200, Json::array({colour("#0000FF", 0)}))}));
  const Json second = content("second", 1280, 720, Json::array({section(0, 0, 1280, 720, Json::array({colour("#00FF00", 0)}))}));
  show(Json::array({first, second}));
  ASSERT_TRUE(shows(50, 50, Qt::red));
  EXPECT_TRUE(nearColor(display.pixel(150, 50), Qt::blue));   // the later section on top
  EXPECT_TRUE(nearColor(display.pixel(600, 400), Qt::green)); // the second content below
}

TEST_F(ContentScene, ACanvasWithoutASizeIsShownOneToOne) {
  show(Json::array({content("c", 0, 0, Json::array({section(10, 20, 100, 50, Json::array({colour("#FF0000", 0)}))}))}));
  ASSERT_TRUE(shows(60, 40, Qt::red));
  EXPECT_TRUE(nearColor(display.pixel(60, 80), Qt::black));
  EXPECT_TRUE(nearColor(display.pixel(120, 40), Qt::black));
}

TEST_F(ContentScene, SourcesAlternateAndCrossFade) {
  show(Json::array({content("c", 1280, 720, Json::array({section(0, 0, 1280, 720,
      Json::array({colour("#FF0000", 5000), colour("#0000FF", 5000)}))}))}));
  ASSERT_TRUE(shows(640, 360, Qt::red));
  side.advance(5000);
  // The 2000 ms fade runs on the side's clock: half way through both colours show, a little
  // before its end blue is not yet whole, at its end only blue.
  // (The new view is drawn over the old one: red goes as the square of what is left of the fade.)
  const auto blend = [&](int minRed) {
    QColor seen;
    const bool found = DisplayWindow::waitUntil([&] {
      seen = display.pixel(640, 360);
      return seen.red() >= minRed && seen.blue() > 40 && seen.blue() < 245;
    });
    return found ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "last " << seen.name().toStdString();
  };
  side.advance(1000);
  EXPECT_TRUE(blend(40)) << "half way";
  side.advance(800);
  EXPECT_TRUE(blend(0)) << "at 1800 ms";
  side.advance(200);
  ASSERT_TRUE(shows(640, 360, Qt::blue));
  side.advance(5000);
  EXPECT_TRUE(shows(640, 360, Qt::red));
}

TEST_F(ContentScene, ATransitionOfZeroCutsWithoutABlend) {
  show(Json::array({content("c", 1280, 720, Json::array({section(0, 0, 1280, 720,
      Json::array({colour("#FF0000", 5000), colour("#0000FF", 5000)}), {{"setting", {{"transition_timer", 0}}}})}))}));
  ASSERT_TRUE(shows(640, 360, Qt::red));
  side.advance(5000);
  for (int frame = 0; frame < 10; ++frame) {
    const QColor now = display.pixel(640, 360);
    EXPECT_TRUE(nearColor(now, Qt::red) || nearColor(now, Qt::blue)) << now.name().toStdString();
    DisplayWindow::spin(20);
  }
  EXPECT_TRUE(nearColor(display.pixel(640, 360), Qt::blue));
}

TEST_F(ContentScene, ASectionWithAnIdStartsOverWhenItsContentRebuilds) {
  const auto withId = [](const std::string& id) {
    return content("c", 1280, 720, Json::array({section(0, 0, 640, 720, Json::array({colour("#FF0000", 3000), colour("#0000FF", 3000)}),
                                                        {{"id", id}, {"setting", {{"transition_timer", 0}}}}),
                                                section(640, 0, 640, 720, Json::array({colour("#FF0000", 3000), colour("#0000FF", 3000)}),
                                                        {{"setting", {{"transition_timer", 0}}}})}));
  };
  show(Json::array({withId("s")}));
  side.advance(3000);
  ASSERT_TRUE(shows(320, 360, Qt::blue));
  ASSERT_TRUE(shows(960, 360, Qt::blue));
  // A new list (another content joins): the content view stays and rebuilds.
  show(Json::array({withId("s"), content("other", 1280, 720, Json::array())}));
  EXPECT_TRUE(shows(320, 360, Qt::red));   // the section with an id starts over
  EXPECT_TRUE(nearColor(display.pixel(960, 360), Qt::blue));  // the other keeps its place
}

TEST_F(ContentScene, ANestedContentIsLaidOutAgainstTheWindowOrLoggedWhenUnknown) {
  // The nested content puts its section at the window's right half: inside a section on the
  // left half nothing of it falls into that section's box.
  ContentBloc::setContents(Json::array({content("inner", 1280, 720, Json::array({section(0, 0, 320, 360, Json::array({colour("#00FF00", 0)}))})),
                                        content("elsewhere", 1280, 720, Json::array())}));
  const Json nested = {{"type", "content"}, {"params", {{"id", "inner"}}}};
  const Json unknown = {{"type", "content"}, {"params", {{"id", "missing"}}}};
  show(Json::array({content("outer", 1920, 1080,
                            Json::array({section(0, 0, 960, 1080, Json::array({nested})),
                                         section(960, 0, 960, 1080, Json::array({unknown}))}))}));
  // Scaled against the whole window (1280x720), not against the section's box (640x720).
  ASSERT_TRUE(shows(300, 340, Qt::green));
  EXPECT_TRUE(nearColor(display.pixel(330, 340), Qt::black));
  EXPECT_TRUE(nearColor(display.pixel(900, 100), Qt::black));
  std::vector<std::string> messages;
  for (const auto& log : side.sender().logs()) messages.push_back(log.value("message", ""));
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "SourceContent id(missing) not found!"), 1);
}

TEST(SectionBudget, ContentViewsShareTheScreensSectionsAndGetBackWhatOthersRelease) {
  DisplayContext context{nullptr};
  QObject a, b, c;
  struct Step {
    const char* name;
    const QObject* owner;  // null: `b` releases
    size_t wanted;
    size_t granted;
  };
  const std::vector<Step> steps = {
      {"the first takes what it asks", &a, 600, 600},
      {"the next gets the rest", &b, 600, 400},
      {"a claim again replaces the owner's own", &a, 600, 600},
      {"a smaller claim frees the difference", &a, 100, 100},
      {"which another's next claim gets", &c, 2000, 500},
      {"b lets go", nullptr, 0, 0},
      {"and c gets its share back at its rebuild", &c, 2000, 900},
  };
  for (const auto& step : steps) {
    if (!step.owner) {
      context.releaseSections(&b);
      continue;
    }
    EXPECT_EQ(context.claimSections(step.owner, step.wanted), step.granted) << step.name;
  }
}

TEST_F(ContentScene, AContentShownInsideItselfIsRefusedWithOneLine) {
  // Each content: its colour on the left quarter, a nested content on the second quarter (laid
  // out from that box's corner). A nesting that went on would draw the colours further right.
  const auto nesting = [](const std::string& id, const std::string& argb, const std::string& inner) {
    return content(id, 1280, 720, Json::array({section(0, 0, 320, 720, Json::array({colour(argb, 0)})),
                                               section(320, 0, 320, 720,
                                                       Json::array({{{"type", "content"}, {"params", {{"id", inner}}}}}))}));
  };
  struct Case {
    const char* name;
    Json contents;
    std::vector<std::pair<int, QColor>> row;  // colours along y = 360
    const char* line;
  };
  const Case cases[] = {
      {"one nesting itself", Json::array({nesting("self", "#0000FF", "self")}),
       {{160, Qt::blue}, {480, Qt::black}, {800, Qt::black}},
       "the content \"self\" is shown inside itself (self > self); the box stays empty"},
      {"A in B in A", Json::array({nesting("a", "#FF0000", "b"), nesting("b", "#00FF00", "a")}),
       {{160, Qt::red}, {480, Qt::green}, {800, Qt::black}, {1120, Qt::black}},
       "the content \"a\" is shown inside itself (a > b > a); the box stays empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = side.sender().logs().size();
    ContentBloc::setContents(c.contents);
    show(Json::array({c.contents[0]}));
    ASSERT_TRUE(shows(c.row.front().first, 360, c.row.front().second));
    for (const auto& [x, expected] : c.row) {
      EXPECT_TRUE(shows(x, 360, expected, 500)) << x << ": " << display.pixel(x, 360).name().toStdString();
    }
    std::vector<std::string> messages;
    const auto logs = side.sender().logs();
    for (size_t i = before; i < logs.size(); ++i) messages.push_back(logs[i].value("message", ""));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages.front().find(c.line), std::string::npos) << messages.front();
    show(Json::array());
  }
}

}  // namespace
}  // namespace korvanta::testing

/*
 * Checks how JSON sections become a timed rotation of sources, and the keyed rows, box scaling and
 * view events around it. The helpers build JSON that goes through the real readers, and the
 * resulting value is set on a state object before componentComplete() starts it. After that a test
 * moves the clock of a VirtualSide, or calls videoEnded(), and compares indexes, signals or sent
 * events. Keys link the parts: a key that survives a rebuild or a switch lets a view stay, while a
 * new one asks for a new view.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "support/virtual_side.h"
#include "views/contents/sources/content_helper.h"
#include "views/contents/content_section_state.h"
#include "views/contents/content_view_state.h"
#include "views/contents/keyed_list_model.h"

namespace korvanta::testing {
namespace {

// The extra entries are merged at the top level after "params" is set, so an extra "duration"
// lands beside "params" and not inside it. An extra named "params" would replace the whole object.
Json source(const std::string& type, int64_t duration, Json extra = Json::object()) {
  Json map = {{"type", type}, {"params", {{"duration", duration}}}};
  for (auto& [key, value] : extra.items()) map[key] = value;
  return map;
}

// Goes through SectionValue::read, so the tests depend on the same parsing as real sections. Extra
// entries can override the 100x100 box, as they are written last.
SectionValue sectionOf(Json sources, Json extra = Json::object()) {
  Json map = {{"x", 0}, {"y", 0}, {"w", 100}, {"h", 100}, {"sources", std::move(sources)}};
  for (auto& [key, value] : extra.items()) map[key] = value;
  return SectionValue::read(map);
}

// Each value is its key plus an apostrophe, so a key and its value can never be mistaken for each
// other.
std::vector<KeyedListModel::Row> rowsOf(std::initializer_list<const char*> keys) {
  std::vector<KeyedListModel::Row> rows;
  for (const char* key : keys) rows.push_back({QString::fromUtf8(key), QVariant(QString::fromUtf8(key) + "'"), {}});
  return rows;
}

QStringList keysOf(const KeyedListModel& model) {
  QStringList keys;
  for (const auto& row : model.rows()) keys << row.key;
  return keys;
}

TEST(KeyedListModel, NewListsMoveInsertAndRemoveByKeyKeepingTheRest) {
  KeyedListModel model;
  // Fatal mode aborts the test as soon as the model breaks the item model contract, for instance
  // when a row signal does not match the row count.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // The first fill comes before the spies are attached, so its three inserts are not counted in
  // the cases.
  model.setRows(rowsOf({"a", "b", "c"}));
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

  struct Case {
    std::vector<KeyedListModel::Row> rows;
    QStringList keys;
    int inserts, removes, moves;
  };
  // The cases run in order on one model, so each expects the difference from the list before it.
  // From a,b,c to c,a,b is one move of c. From there to c,d,b removes a and inserts d, while c and
  // b stay. Reordering or dropping a case changes the counts of the next one.
  const std::vector<Case> cases = {
      {rowsOf({"a", "b", "c"}), {"a", "b", "c"}, 0, 0, 0},
      {rowsOf({"c", "a", "b"}), {"c", "a", "b"}, 0, 0, 1},
      {rowsOf({"c", "d", "b"}), {"c", "d", "b"}, 1, 1, 0},
      {rowsOf({}), {}, 0, 3, 0},
      {rowsOf({"x", "y"}), {"x", "y"}, 2, 0, 0},
  };
  for (const auto& test : cases) {
    inserted.clear();
    removed.clear();
    moved.clear();
    model.setRows(test.rows);
    EXPECT_EQ(keysOf(model), test.keys);
    EXPECT_EQ(inserted.count(), test.inserts) << test.keys.join(",").toStdString();
    EXPECT_EQ(removed.count(), test.removes) << test.keys.join(",").toStdString();
    EXPECT_EQ(moved.count(), test.moves) << test.keys.join(",").toStdString();
  }
  // The spy is not cleared between cases, so this covers all of them: a reset would make attached
  // views drop every delegate.
  EXPECT_EQ(reset.count(), 0);
}

TEST(KeyedListModel, RepeatedKeysStayApartInOrder) {
  auto rows = rowsOf({"", "a", "", ""});
  // The first holder of a key keeps it, and later ones get "#" and a running number appended. The
  // empty key counts like any other, so the second and third "" become "#1" and "#2".
  KeyedListModel::uniqueKeys(rows);
  QStringList keys;
  for (const auto& row : rows) keys << row.key;
  EXPECT_EQ(keys, (QStringList{"", "a", "#1", "#2"}));
}

TEST(ContentHelper, KeysFollowTheKeyRule) {
  // A random key can only be checked by its shape: one to four decimal digits.
  const auto isRandom = [](const std::string& key) {
    return !key.empty() && key.size() <= 4 && key.find_first_not_of("0123456789") == std::string::npos;
  };
  // A non-empty id gives a random key, even with a setting present. An empty id, or no id but a
  // setting, gives the stable key "". With neither, the key is random again.
  EXPECT_TRUE(isRandom(ContentHelper::getValueKey({{"id", "s1"}})));
  EXPECT_TRUE(isRandom(ContentHelper::getValueKey({{"id", "s1"}, {"setting", Json::object()}})));
  EXPECT_EQ(ContentHelper::getValueKey({{"id", ""}}), "");
  EXPECT_EQ(ContentHelper::getValueKey({{"setting", Json::object()}}), "");
  EXPECT_TRUE(isRandom(ContentHelper::getValueKey({{"type", "image"}})));

  // Here source_id wins over id, and the number 17 and the string "17" give the same key. A
  // source_id of "0" does not count, and with no id to fall back on the key is random.
  EXPECT_EQ(ContentHelper::getValueKeyFile({{"source_id", "17"}, {"id", "5"}}), "17");
  EXPECT_EQ(ContentHelper::getValueKeyFile({{"source_id", 17}, {"id", "5"}}), "17");
  EXPECT_EQ(ContentHelper::getValueKeyFile({{"id", "5"}}), "5");
  EXPECT_TRUE(isRandom(ContentHelper::getValueKeyFile({{"source_id", "0"}})));
}

TEST(ContentValues, TransitionTimeAndSectionsWithoutSources) {
  struct Case {
    Json setting;
    int64_t expected;
  };
  // A missing setting and a negative time both fall back to 2000 ms. Zero is kept as a real value,
  // since it means a cut without a fade.
  for (const auto& test : std::vector<Case>{{nullptr, 2000}, {{{"transition_timer", -5}}, 2000},
                                            {{{"transition_timer", 0}}, 0}, {{{"transition_timer", 750}}, 750}}) {
    Json map = {{"sources", Json::array({source("image", 1000)})}};
    if (!test.setting.is_null()) map["setting"] = test.setting;
    EXPECT_EQ(SectionValue::read(map).transitionMs, test.expected) << test.setting.dump();
  }
  // Of the three entries only the middle one survives: the first has no sources, and the last is a
  // number and not an object.
  const auto content = ContentValue::read(
      {{"id", "c"}, {"sections", Json::array({{{"sources", Json::array()}}, {{"sources", Json::array({source("text", 0)})}}, 5})}});
  EXPECT_EQ(content.sections.size(), 1u);
}

TEST(ContentViewState, SectionBoxesScaleTheCanvasToTheWindow) {
  struct Case {
    int64_t canvasWidth, canvasHeight;
    Json section;
    QRectF expected;
  };
  // The window is 1280x720, so a 1920x1080 canvas scales by 2/3 on both axes: x 960 becomes 640
  // and height 1080 becomes 720. One zero side is enough to turn scaling off for both axes, as the
  // last case shows.
  const std::vector<Case> cases = {
      {1920, 1080, {{"x", 960}, {"y", 0}, {"w", 960}, {"h", 1080}}, QRectF(640, 0, 640, 720)},
      {1920, 1080, {{"x", 0}, {"y", 540}, {"w", 480}, {"h", 270}}, QRectF(0, 360, 320, 180)},
      // A canvas that cannot divide is shown 1:1.
      {0, 0, {{"x", 10}, {"y", 20}, {"w", 300}, {"h", 200}}, QRectF(10, 20, 300, 200)},
      {1920, 0, {{"x", 10}, {"y", 20}, {"w", 300}, {"h", 200}}, QRectF(10, 20, 300, 200)},
  };
  for (const auto& test : cases) {
    Json map = test.section;
    map["sources"] = Json::array({source("image", 0)});
    EXPECT_EQ(ContentViewState::sectionBox(SectionValue::read(map), test.canvasWidth, test.canvasHeight,
                                           QSizeF(1280, 720)),
              test.expected)
        << test.section.dump();
  }
}

TEST(ContentViewState, ReportsViewAtOnceAndEndWithWholeSeconds) {
  VirtualSide side;
  const Json map = {{"id", "c1"}, {"width", 100}, {"height", 100}};
  {
    // The inner scope matters: the end event is sent when the state is destroyed, so it is looked
    // for only after the closing brace.
    ContentViewState state;
    state.setContent(ContentValue::read(map));
    state.componentComplete();
    const auto views = side.sender().ofType(EventType::CONTENT_VIEW);
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].event->object, (Json{{"content", map}}));
    // 2700 ms must be reported as 2, because the time is cut down to whole seconds and not rounded
    // to 3.
    side.advance(2700);
    EXPECT_TRUE(side.sender().ofType(EventType::CONTENT_END).empty());
  }
  const auto ends = side.sender().ofType(EventType::CONTENT_END);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].event->object, (Json{{"content", map}, {"timer", 2}}));
}

TEST(ContentViewState, ARebuildRestartsOnlySectionsWithAnId) {
  VirtualSide side;
  // By the key rule the id makes the first section's key random on each derivation, while the
  // setting alone gives the second one the stable key "".
  const Json withId = {{"id", "s1"}, {"sources", Json::array({source("image", 1000)})}};
  const Json withSetting = {{"setting", Json::object()}, {"sources", Json::array({source("image", 1000)})}};
  ContentViewState state;
  state.setContent(ContentValue::read({{"id", "c"}, {"sections", Json::array({withId, withSetting})}}));
  state.componentComplete();
  const QStringList before = keysOf(*state.sections());
  state.setGeneration(1);
  const QStringList after = keysOf(*state.sections());
  ASSERT_EQ(after.size(), 2);
  EXPECT_EQ(after[1], before[1]);  // kept: its view and rotation stay
  // The section with an id gets a fresh key (a new random one may repeat: try a few times).
  bool changed = after[0] != before[0];
  // Each new generation draws another random key. With generation 1 that makes up to five draws,
  // and one that differs from the first key is enough.
  for (int i = 2; i < 6 && !changed; ++i) {
    state.setGeneration(i);
    changed = keysOf(*state.sections())[0] != before[0];
  }
  EXPECT_TRUE(changed);
}

// The side is declared before the state, so it exists when the state is built and outlives it. The
// state's timers run on the side's clock, so this order has to stay.
class RotationTest : public ::testing::Test {
 protected:
  VirtualSide side;
  ContentSectionState state;
  QStringList seen;

  // The signal is connected before componentComplete() because showing the first source already
  // emits it. That is why "image" is in the list before the first rotation.
  void start(SectionValue section) {
    QObject::connect(&state, &ContentSectionState::switched, [this] {
      seen << QString::fromStdString(state.current().type);
    });
    state.setSection(section);
    state.componentComplete();
  }
};

TEST_F(RotationTest, TwoImagesAlternateOnTheirDurations) {
  start(sectionOf(Json::array({source("image", 5000), source("text", 3000)})));
  // One millisecond short of 5000 nothing may have moved, and the next millisecond switches. The
  // text then ends at 8000 and the second image at 13000.
  side.advance(4999);
  EXPECT_EQ(seen, (QStringList{"image"}));
  side.advance(1);
  EXPECT_EQ(seen, (QStringList{"image", "text"}));
  side.advance(3000);
  side.advance(5000);
  EXPECT_EQ(seen, (QStringList{"image", "text", "image", "text"}));
}

TEST_F(RotationTest, NoTimerForOneSourceOrAZeroDuration) {
  // The rotation stops on the second source: its duration of 0 arms no timer, so the text after it
  // is not reached even after a minute.
  start(sectionOf(Json::array({source("image", 1000), source("image", 0), source("text", 1000)})));
  side.advance(1000);
  EXPECT_EQ(state.index(), 1);
  EXPECT_FALSE(state.timerArmed());
  side.advance(60000);
  EXPECT_EQ(state.index(), 1);

  // A lone source has nothing to switch to, so it arms no timer despite its duration and reports
  // loop() instead.
  ContentSectionState single;
  single.setSection(sectionOf(Json::array({source("image", 1000)})));
  single.componentComplete();
  EXPECT_FALSE(single.timerArmed());
  EXPECT_TRUE(single.loop());
}

TEST_F(RotationTest, AVideoOfItsOwnLengthAdvancesAtItsEndOnly) {
  // The two durations differ in meaning: the one in "params" is how long the source is shown, the
  // top-level one is the video's own length. The first video is shown for exactly its 30000 ms, so
  // no timer is armed. The second is shown for 10000 of 30000 ms and gets one.
  start(sectionOf(Json::array({source("video", 30000, {{"duration", 30000}}), source("video", 10000, {{"duration", 30000}})})));
  EXPECT_FALSE(state.timerArmed());
  // Even 10 s past the video's length the index stays, because the clock does not stand in for the
  // end signal.
  side.advance(40000);
  EXPECT_EQ(state.index(), 0);
  state.videoEnded();
  EXPECT_EQ(state.index(), 1);
  // Shown for 10 s of a 30 s video: its timer advances it, its end does not.
  EXPECT_TRUE(state.timerArmed());
  state.videoEnded();
  EXPECT_EQ(state.index(), 1);
  side.advance(10000);
  EXPECT_EQ(state.index(), 0);
}

// A video that comes next is announced ahead of its switch, so that its view can be made and
// wait on its first frame; the switch then uses the key derived when it was announced.
TEST(ContentSectionState, TheNextVideoIsAnnouncedAheadOfItsSwitch) {
  // Without an id but with a setting, both videos get the key "" and are replaced in place. No
  // second view is needed, so nothing is announced.
  const Json fixed = {{"setting", Json::object()}};
  struct Case {
    const char* what;
    Json sources;
    int64_t runMs;
    std::vector<std::pair<int64_t, int>> expected;  // when (virtual ms), which index
  };
  // The lead is 3000 ms. An image of 5000 ms announces the video at 2000. One of 2000 ms is
  // shorter than the lead, so the announcement comes at 0. Two videos shown for 4000 ms each
  // announce at 1000, switch at 4000 and announce the first again at 5000.
  const std::vector<Case> cases = {
      {"after an image: its duration less the lead", Json::array({source("image", 5000), source("video", 10000, {{"duration", 10000}})}),
       9000, {{5000 - ContentSectionState::kPrepareMs, 1}}},
      {"an image shorter than the lead: at once", Json::array({source("image", 2000), source("video", 10000, {{"duration", 10000}})}),
       1000, {{0, 1}}},
      {"a video on its timer", Json::array({source("video", 4000, {{"duration", 10000}}), source("video", 4000, {{"duration", 10000}})}),
       8500, {{1000, 1}, {5000, 0}}},
      {"nothing but images", Json::array({source("image", 5000), source("text", 5000)}), 20000, {}},
      {"one source", Json::array({source("video", 10000, {{"duration", 10000}})}), 20000, {}},
      {"a video replaced in place", Json::array({source("video", 5000, fixed), source("video", 5000, fixed)}), 20000, {}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    VirtualSide side;
    ContentSectionState state;
    std::vector<std::pair<int64_t, int>> announced;
    // Connected before componentComplete(), since the case with the short image announces during
    // that call. The times count from 0 because each case has its own side.
    QObject::connect(&state, &ContentSectionState::preparing, [&] {
      announced.emplace_back(side.clock().elapsedMs(), state.upcomingIndex());
      EXPECT_EQ(state.upcoming(), SourceValue::read(test.sources[state.upcomingIndex()]));
    });
    state.setSection(sectionOf(test.sources));
    state.componentComplete();
    side.advance(test.runMs);
    EXPECT_EQ(announced, test.expected);
  }
}

TEST_F(RotationTest, AVideoRunningItsLengthIsFollowedByTheNextVideoMadeBeforeItsEnd) {
  std::vector<int64_t> announced;
  QObject::connect(&state, &ContentSectionState::preparing, [&] { announced.push_back(side.clock().elapsedMs()); });
  start(sectionOf(Json::array({source("video", 10000, {{"duration", 10000}, {"id", "a"}}),
                               source("video", 10000, {{"duration", 10000}, {"id", "b"}})})));
  // This video has no timer for its switch, yet its known length still sets the announcement:
  // nothing at 6999 ms, then one at 7000.
  side.advance(10000 - ContentSectionState::kPrepareMs - 1);
  EXPECT_TRUE(announced.empty());
  side.advance(1);
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(state.upcomingIndex(), 1);
  // The clock still stands at 7000 here: the end signal alone makes the switch. Taking the
  // announced source also clears the upcoming index to -1.
  state.videoEnded();
  EXPECT_EQ(state.index(), 1);
  EXPECT_EQ(state.upcomingIndex(), -1);
  EXPECT_FALSE(state.inPlace());
}

TEST_F(RotationTest, SameKeyAndKindIsReplacedInPlaceAndAnIdIsANewView) {
  // The keys in order are "", "", a random one and "". So only the step from the first image to
  // the second keeps both key and kind. The last step changes both, as it goes from an image to a
  // text.
  start(sectionOf(Json::array({source("image", 1000, {{"setting", Json::object()}}),
                               source("image", 1000, {{"setting", Json::object()}}),
                               source("image", 1000, {{"id", "x"}}), source("text", 1000, {{"setting", Json::object()}})})));
  // The first source has no predecessor whose view it could take over.
  EXPECT_FALSE(state.inPlace());
  side.advance(1000);
  EXPECT_TRUE(state.inPlace());  // key "" and an image again
  side.advance(1000);
  EXPECT_FALSE(state.inPlace());  // a random key
  side.advance(1000);
  EXPECT_FALSE(state.inPlace());  // another kind
  EXPECT_EQ(state.renderer(), ContentSectionState::Renderer::Text);
}

TEST(ContentSectionState, RenderersByType) {
  using R = ContentSectionState::Renderer;
  // The type must match exactly: "Image" with a capital gives Blank, and so does a "web-" type
  // other than "web-windows".
  const std::vector<std::pair<std::string, R>> cases = {
      {"content", R::Content}, {"text", R::Text},   {"image", R::Image},        {"video", R::Video},
      {"web", R::Web},         {"web-windows", R::Web}, {"web-android", R::Blank}, {"web-browser", R::Blank},
      {"", R::Blank},          {"Image", R::Blank}};
  for (const auto& [type, renderer] : cases) EXPECT_EQ(ContentSectionState::rendererFor(type), renderer) << type;
}

TEST(ContentSectionState, RemovingASectionCancelsItsTimer) {
  VirtualSide side;
  {
    ContentSectionState state;
    state.setSection(sectionOf(Json::array({source("image", 1000), source("image", 1000)})));
    state.componentComplete();
    // Just one timer for two images: the switch has one, and an announcement is made for videos
    // only.
    EXPECT_EQ(side.clock().activeTimers(), 1u);
  }
  EXPECT_EQ(side.clock().activeTimers(), 0u);
  side.advance(5000);  // nothing fires into the removed state
}

}  // namespace
}  // namespace korvanta::testing

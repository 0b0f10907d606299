/*
 * Pins how ContentManager merges, compares and stores schedule documents. The first suites call
 * static functions on plain JSON and need no store; the status test adds a side with a virtual
 * clock, because its event can be delayed. The ContentStore fixture then runs the stored path: URL
 * entries are saved, their documents merged with the device's own schedules, and the result read
 * back. In merges a record's "id" decides what is a duplicate, while versions are matched by
 * address without its extension.
 */
#include "services/content_manager.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "services/device.h"
#include "support/run_task.h"
#include "support/virtual_side.h"
#include "utilities/settings_storage/providers/box_settings_storage_provider.h"
#include "utilities/settings_storage/settings_storage.h"

namespace korvanta {
namespace {

using testing::runTask;

// Reduces a list to its ids so expectations can show order briefly. An object without an "id"
// gives null, and other elements pass through, so the length stays that of the input.
Json ids(const Json& list) {
  Json result = Json::array();
  for (const auto& element : list) result.push_back(element.is_object() ? element.value("id", Json()) : element);
  return result;
}

TEST(ContentManagerMerge, CombineScheduleKeepsIncomingFirstAndWinsOnDuplicates) {
  Json incoming = {{"contents", {{{"id", "A"}, {"v", 2}}, {{"id", "B"}}}}, {"extra", "incoming"}};
  const Json base = {{"contents", {{{"id", "A"}, {"v", 1}}}}, {"other", "base"}};
  // The result is written into the second argument. Base can only add list records whose id is not
  // there yet: its A with v 1 loses to the incoming A with v 2, and its key "other" is not carried
  // over.
  ContentManager::combineSchedule(base, incoming);
  EXPECT_EQ(ids(incoming["contents"]), Json::array({"A", "B"}));
  EXPECT_EQ(incoming["contents"][0]["v"], 2);
  EXPECT_EQ(incoming["schedules"], Json::array());
  EXPECT_EQ(incoming["extra"], "incoming");
  EXPECT_FALSE(incoming.contains("other"));

  Json onlyContents = {{"contents", {{{"id", "C"}}}}};
  ContentManager::combineSchedule(Json{{"schedules", {{{"id", "S"}}}}}, onlyContents);
  EXPECT_EQ(ids(onlyContents["contents"]), Json::array({"C"}));
  EXPECT_EQ(ids(onlyContents["schedules"]), Json::array({"S"}));

  // Ids compare as JSON values; records without an id and non-records all stay.
  Json mixed = {{"contents", Json::array({{{"id", 1}}, {{"id", "1"}}, {{"name", "x"}}, 7, {{"name", "x"}}})}};
  // Base's record has the number 1 as its id, which incoming already holds, so it is dropped and
  // the five incoming elements remain. The text "1" is a different id.
  ContentManager::combineSchedule(Json{{"contents", Json::array({{{"id", 1}, {"late", true}}})}}, mixed);
  EXPECT_EQ(mixed["contents"].size(), 5u);
  for (const auto& content : mixed["contents"]) EXPECT_FALSE(content.is_object() && content.contains("late"));
}

TEST(ContentManagerMerge, LaterDocumentsComeFirstAndGiveTheOtherKeys) {
  const Json entries = Json::array({
      {{"url", "a"}, {"data", {{"contents", {{{"id", "X"}}}}, {"key", 1}}}},
      {{"url", "skipped, no data"}},
      {{"url", "b"}, {"data", {{"contents", {{{"id", "Y"}}}}, {"key", 2}}}},
  });
  // Documents are folded in list order with the later one as the incoming side: Y of entry b goes
  // ahead of X of entry a, and "key" ends as 2.
  const Json merged = ContentManager::mergeDocuments(entries);
  EXPECT_EQ(ids(merged["contents"]), Json::array({"Y", "X"}));
  EXPECT_EQ(merged["key"], 2);
  EXPECT_EQ(entries[0]["data"].size(), 2u) << "the entries' documents are not changed";
}

TEST(ContentManagerCompare, CompareContents) {
  const Json a = {{"id", "A"}, {"modified_time", "1"}};
  const Json b = {{"id", "B"}, {"modified_time", "1"}};
  const Json b2 = {{"id", "B"}, {"modified_time", "2"}};
  // Order does not matter but multiplicity does: {a, a} against {a, b} has equal lengths and finds
  // every left record on the right, and still differs. A missing "modified_time" equals the empty
  // text.
  struct Case {
    Json left, right;
    bool same;
  } cases[] = {
      {Json::array({a, b}), Json::array({b, a}), true},
      {Json::array({a, b}), Json::array({a, b2}), false},
      {Json::array({a, a}), Json::array({a, b}), false},
      {Json::array({a}), Json::array({a, b}), false},
      {Json::array(), Json::array(), true},
      {Json::array({{{"id", "A"}}}), Json::array({{{"id", "A"}, {"modified_time", ""}}}), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ContentManager::compareContents(c.left, c.right), c.same) << c.left << " vs " << c.right;
  }
}

TEST(ContentManagerCompare, CompareEqualUrl) {
  // Both addresses lose what follows their last dot before they are compared, so doc.json equals
  // doc.xml. An empty address matches another empty one but not a filled one.
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"http://h/doc.json", "http://h/doc.xml", true},
      {"", "", true},
      {"http://h/doc.json", "", false},
      {"", "http://h/doc.json", false},
      {"http://h/a.json", "http://h/b.json", false},
      {".json", ".xml", false},  // a dot at the first character does not cut
      // The cut is at the last dot wherever it stands, also inside a folder name.
      {"http://h/v1.2/doc", "http://h/v1.3/doc", true},
      {"http://h/v1.2/doc", "http://h/v2/doc", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ContentManager::compareEqualUrl(c.a, c.b), c.same) << c.a << " | " << c.b;
}

TEST(ContentManagerCompare, CheckChanges) {
  const auto entry = [](const char* url, const char* ver) { return Json{{"url", url}, {"ver", ver}}; };
  struct Case {
    // The result is true when nothing changed. In the third row the address matches despite its
    // other extension, so version 2 against 1 counts as a change; an incoming entry against an
    // empty stored list counts as one too.
    Json incoming, stored;
    bool unchanged;
  } cases[] = {
      {Json::array({entry("http://h/a.json", "1")}), Json::array({entry("http://h/a.json", "1")}), true},
      {Json::array({entry("http://h/a.json", "2")}), Json::array({entry("http://h/a.json", "1")}), false},
      {Json::array({entry("http://h/a.json", "2")}), Json::array({entry("http://h/a.xml", "1")}), false},
      // Unrelated addresses with equal lengths do not count as a change.
      {Json::array({entry("http://h/a.json", "2")}), Json::array({entry("http://h/b.json", "1")}), true},
      {Json::array({entry("http://h/a.json", "1")}), Json::array(), false},
      {Json::array(), Json::array(), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ContentManager::checkChanges(c.incoming, c.stored), c.unchanged) << c.incoming << " vs " << c.stored;
  }
}

TEST(ContentManagerStatus, TheLastContentAboveFiveDecides) {
  testing::VirtualSide side;
  const auto status = [](int64_t value) { return Json{{"setting", {{"push_status", value}}}}; };
  // The value starts at 5 and a later content above 5 replaces it: 9 then 7 gives 7, while 3 and a
  // content without a setting leave 5.
  ContentManager::notifyContentStatus(Json::array({status(9), status(7)}));
  ContentManager::notifyContentStatus(Json::array({status(3), Json::object()}));
  ContentManager::notifyContentStatus(Json::array({status(8), "not a content"}));  // nothing sent
  auto sent = side.sender().ofType(EventType::NOTIFICATION_STATUS);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].event->object, (Json{{"status", 7}}));
  EXPECT_EQ(sent[1].event->object, (Json{{"status", 5}}));

  // With the second argument true the event waits 2000 ms: at 1999 the count is still two, and one
  // more millisecond brings the third.
  ContentManager::notifyContentStatus(Json::array({status(6)}), true);
  side.advance(1999);
  EXPECT_EQ(side.sender().ofType(EventType::NOTIFICATION_STATUS).size(), 2u);
  side.advance(1);
  sent = side.sender().ofType(EventType::NOTIFICATION_STATUS);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].event->object, (Json{{"status", 6}}));
}

TEST(ContentManagerSetting, ReadsTheContentSettingWithDefaults) {
  const Json content = {{"setting", {{"overlay_duration", "1500"}, {"overlay_info", true}}}};
  EXPECT_EQ(ContentManager::setting<int64_t>(content, "overlay_duration", 30000), 1500);
  EXPECT_TRUE(ContentManager::setting<bool>(content, "overlay_info", false));
  EXPECT_TRUE(ContentManager::setting<bool>(Json::object(), "ga_tracking", true));
}

// A worker side with a real settings store and a device whose settings the test chooses.
class ContentStore : public ::testing::Test {
 protected:
  // The store must be initialized before a test body uses it. The manager is handed neither store
  // nor device; the test offers them only through the side's locator.
  void SetUp() override {
    auto& locator = side.side().locator();
    storage = std::make_shared<SettingsStorageService>(
        std::make_shared<BoxSettingsStorageProvider>(folder.path().toStdString()), folder.path().toStdString());
    locator.registerSingleton<SettingsStorageService>(storage);
    runTask(storage->initialize());
    device = std::make_shared<Device>();
    locator.registerSingleton<Device>(device);
  }

  testing::VirtualSide side;
  QTemporaryDir folder;
  std::shared_ptr<SettingsStorageService> storage;
  std::shared_ptr<Device> device;
  ContentManager manager;
};

TEST_F(ContentStore, DeviceSchedulesFollowTheDocumentsAndLoseOnDuplicateIds) {
  // S1 is on both sides with a different "from", so the merged list shows which one won; S2 exists
  // only on the device and has to come after the document's schedule.
  device->setCombinedSetting("schedules", Json::array({{{"id", "S1"}, {"from", "device"}}, {{"id", "S2"}}}));
  runTask(manager.saveUrls(Json::array({
      {{"url", "a"}, {"data", {{"contents", {{{"id", "C"}}}}, {"schedules", {{{"id", "S1"}, {"from", "doc"}}}}}}},
  })));
  const Json data = runTask(manager.saveWithDeviceSchedule());
  EXPECT_EQ(ids(data["schedules"]), Json::array({"S1", "S2"}));
  EXPECT_EQ(data["schedules"][0]["from"], "doc");
  side.settle();
  const Json stored = runTask(manager.loadContentData());
  EXPECT_EQ(stored, data);
}

// An entry of an unchanged version takes the stored document and mark, also when its address
// comes twice; the stored list itself is left as it was.
TEST_F(ContentStore, NewUrlsTakeTheStoredDocumentsOfUnchangedVersions) {
  const Json document = {{"contents", {{{"id", "C"}}}}};
  const Json stored = Json::array({
      {{"url", "a.json"}, {"ver", "1"}, {"loaded", true}, {"data", document}},
      {{"url", "b.json"}, {"ver", "1"}, {"loaded", true}, {"data", document}},
      {{"url", "c.json"}, {"ver", "1"}, {"data", {1, 2}}},
  });
  runTask(manager.saveUrls(stored));
  // The a.xml entry finds the stored a.json, while b.json has a new version, so its stored
  // document is not reused. For c.json the version matches but its stored data is a list, which
  // becomes an empty object; it has no stored mark either, so "loaded" is false. Text in place of
  // an entry ends as an object holding only that mark.
  const Json merged = runTask(manager.mergeNewUrls(Json::array({
      {{"url", "a.json"}, {"ver", "1"}},
      {{"url", "a.xml"}, {"ver", "1"}},
      {{"url", "b.json"}, {"ver", "2"}},
      {{"url", "c.json"}, {"ver", "1"}},
      "not a map",
  })));
  const Json expected = Json::array({
      {{"url", "a.json"}, {"ver", "1"}, {"loaded", true}, {"data", document}},
      {{"url", "a.xml"}, {"ver", "1"}, {"loaded", true}, {"data", document}},
      {{"url", "b.json"}, {"ver", "2"}, {"loaded", false}},
      {{"url", "c.json"}, {"ver", "1"}, {"loaded", false}, {"data", Json::object()}},
      {{"loaded", false}},
  });
  EXPECT_EQ(merged, expected);
  EXPECT_EQ(runTask(manager.getUrls()), stored);
}

TEST_F(ContentStore, UnreadablePayloadLoadsEmptyAndClearEmptiesTheBox) {
  runTask(storage->save("content", "payload", "[1, 2"));
  EXPECT_EQ(runTask(manager.loadContentData()), Json::object());

  // The box is filled first, so the empty reads below show what clearContent removed. The payload
  // reads as an empty object, the status as empty text and the URL list as an empty array.
  runTask(manager.saveContentData(Json{{"contents", Json::array()}}));
  runTask(manager.updateReadyStatus());
  runTask(manager.saveUrls(Json::array({{{"url", "a"}}})));
  runTask(manager.clearContent());
  EXPECT_EQ(runTask(manager.loadContentData()), Json::object());
  EXPECT_EQ(runTask(storage->get("content", "status")), "");
  EXPECT_EQ(runTask(manager.getUrls()), Json::array());
}

}  // namespace
}  // namespace korvanta

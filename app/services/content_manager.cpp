#include "services/content_manager.h"

#include <unordered_map>

#include "services/device.h"
#include "services/downloads/download_retry.h"
#include "services/downloads/download_run_gate.h"
#include "runtime/side.h"
#include "runtime/task.h"
#include "utilities/settings_storage/settings_storage.h"

namespace korvanta {

namespace {

constexpr const char* kPayloadKey = "payload";

// "id" -> "modified_time"; a later duplicate id overwrites an earlier one.
std::unordered_map<std::string, std::string> modifiedTimes(const Json& contents) {
  std::unordered_map<std::string, std::string> table;
  if (!contents.is_array()) return table;
  for (const auto& content : contents) {
    table[MapExtGetObject::get<std::string>(content, "id", "")] =
        MapExtGetObject::get<std::string>(content, "modified_time", "");
  }
  return table;
}

// Anything that is not a list counts as empty, so null and [] have the same size.
size_t listSize(const Json& list) { return list.is_array() ? list.size() : 0; }

// The address without the text after its last dot, when that dot is not its first character.
std::string_view withoutExtension(std::string_view url) {
  const auto dot = url.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? url : url.substr(0, dot);
}

}  // namespace

ContentManager::ContentManager()
    : gate_(std::make_unique<DownloadRunGate>()),
      // Through the dispatcher, as any download check: it waits for the network and takes the
      // device's list as it is then.
      retry_(std::make_unique<DownloadRetry>([] { Event(EventType::CONTENT_DOWNLOAD).send(); })) {}

// Defined here, where DownloadRunGate is a complete type, as the unique_ptr needs that to delete
// it.
ContentManager::~ContentManager() = default;

namespace {

// combineSchedule; the base's elements are moved over when `takeBase` (the caller's base is a
// temporary), else copied.
Json& combineInto(const Json& base, Json& incoming, bool takeBase) {
  if (!incoming.is_object()) incoming = Json::object();
  for (const char* key : {"contents", "schedules"}) {
    const Json& baseList = MapExtGetObject::listView(base, key);
    // A missing key becomes null first, so that the reference below names a real member; the check
    // after it then turns null into an empty list.
    if (!incoming.contains(key)) MapExtGetObject::put(incoming, key, nullptr);
    Json& list = incoming[key];
    // Read as getList reads it (and logged alike): a value that is no list becomes an empty one.
    if (&MapExtGetObject::listView(incoming, key) != &list) list = Json::array();
    list.get_ref<Json::array_t&>().reserve(list.size() + baseList.size());
    for (const auto& element : baseList) {
      // The view is the base's own list here (an empty one has no elements to move).
      list.push_back(takeBase ? std::move(const_cast<Json&>(element)) : element);
    }
  }
  // Incoming's elements stand before the base's, so they win a shared id: incoming [A new] with
  // base [A old, B] gives [A new, B].
  ListExtGetIndex::filterDuplicationBy(incoming["contents"]);
  ListExtGetIndex::filterDuplicationBy(incoming["schedules"]);
  return incoming;
}

}  // namespace

Json& ContentManager::combineSchedule(const Json& base, Json& incoming) { return combineInto(base, incoming, false); }

Json& ContentManager::combineSchedule(Json&& base, Json& incoming) { return combineInto(base, incoming, true); }

Json ContentManager::mergeDocuments(const Json& urlEntries) {
  Json merged = Json::object();
  if (!urlEntries.is_array()) return merged;
  for (const auto& entry : urlEntries) {
    if (!entry.is_object() || !entry.contains("data")) continue;
    // Each document goes in as the incoming side, ahead of the merge so far: documents 1, 2, 3 end
    // up in the order 3, 2, 1. On a shared id the last document wins, and only its other top-level
    // keys remain. The clone leaves the caller's entries unchanged.
    Json copy = MapExtGetObject::cloneMap(MapExtGetObject::mapView(entry, "data"));
    combineSchedule(std::move(merged), copy);
    merged = std::move(copy);
  }
  return merged;
}

bool ContentManager::compareContents(const Json& a, const Json& b) {
  if (listSize(a) != listSize(b)) return false;
  const auto first = modifiedTimes(a);
  const auto second = modifiedTimes(b);
  // Equal list sizes can hide duplicate ids: [a, a] and [a, b] both have two elements, but their
  // tables have one and two.
  if (first.size() != second.size()) return false;
  for (const auto& [id, modified] : second) {
    const auto it = first.find(id);
    if ((it == first.end() ? std::string() : it->second) != modified) return false;
  }
  return true;
}

bool ContentManager::compareEqualUrl(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return a.empty() && b.empty();
  // "x/doc.json" and "x/doc.xml" count as the same address.
  return withoutExtension(a) == withoutExtension(b);
}

bool ContentManager::checkChanges(const Json& incoming, const Json& stored) {
  if (listSize(incoming) != listSize(stored)) return false;
  // Both sizes are zero here, so there is nothing to compare.
  if (!incoming.is_array()) return true;
  for (const auto& s : stored) {
    const auto storedUrl = MapExtGetObject::get<std::string>(s, "url", "");
    const auto storedVer = MapExtGetObject::get<std::string>(s, "ver", "");
    for (const auto& n : incoming) {
      if (!compareEqualUrl(MapExtGetObject::get<std::string>(n, "url", ""), storedUrl)) continue;
      // Versions are compared as text and for equality only, so an older version counts as a
      // change just as a newer one does.
      if (MapExtGetObject::get<std::string>(n, "ver", "") != storedVer) return false;
    }
  }
  return true;
}

void ContentManager::notifyContentStatus(const Json& contents, bool initial) {
  int64_t status = 5;
  if (contents.is_array()) {
    for (const auto& content : contents) {
      if (!content.is_object()) {
        Event::log().warning("notifyContentStatus: a content that is not an object; no status sent");
        return;
      }
      const auto pushStatus = setting<int64_t>(content, "push_status", 5);
      // The last value above 5 wins, not the highest: 7, 6, 3 gives 6, and 2, 4 leaves the default
      // 5.
      if (pushStatus > 5) status = pushStatus;
    }
  }
  Event(EventType::NOTIFICATION_STATUS, Json{{"status", status}}).send(initial ? 2000 : 0);
}

QCoro::Task<Json> ContentManager::loadContentData() {
  try {
    Json data = co_await service<SettingsStorageService>()->getMap(kBox, kPayloadKey, Json::object());
    co_return data;
  } catch (const std::exception& error) {
    Event::log().warning(std::string("content payload cannot be read: ") + error.what());
  }
  // A failed read looks like an empty payload to the caller; only the log tells them apart.
  co_return Json::object();
}

QCoro::Task<> ContentManager::saveContentData(const Json& data) {
  co_await service<SettingsStorageService>()->saveMap(kBox, kPayloadKey, data);  // encoded before the first wait
}

QCoro::Task<Json> ContentManager::saveWithDeviceSchedule(std::optional<Json> data) {
  // Data passed in is used as it is; the stored documents are read only when none was given.
  if (!data) {
    const Json stored = co_await getUrls();
    data = mergeDocuments(stored);
  }
  auto device = Side::current().locator().get<Device>();
  // The device's schedules are copied once, element by element, into the data.
  Json base = Json::object();
  base["schedules"] = MapExtGetObject::listView(device->combinedSettings(), "schedules");
  // The device's schedules come after the data's own, so on a shared id the data's schedule stays.
  // The base has no "contents", so none are added.
  combineSchedule(std::move(base), *data);
  // The payload is encoded before the write first waits, which is why the data can be moved out
  // right after.
  spawn(saveContentData(*data));
  co_return std::move(*data);
}

// The box also holds the "status" text of the downloads, not just the payload.
QCoro::Task<> ContentManager::clearContent() { co_await service<SettingsStorageService>()->clear(kBox); }

}  // namespace korvanta

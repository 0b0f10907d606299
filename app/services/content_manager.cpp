#include "services/content_manager.h"

#include <unordered_map>

#include "services/device.h"
#include "services/download_run_gate.h"
#include "services/side.h"
#include "services/task.h"
#include "utilities/settings_storage/settings_storage.h"

namespace korvanta {

namespace {

constexpr const char* kPayloadKey = "payload";

std::shared_ptr<SettingsStorageService> storage() {
  return Side::current().locator().get<SettingsStorageService>();
}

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

size_t listSize(const Json& list) { return list.is_array() ? list.size() : 0; }

// The address without the text after its last dot, when that dot is not its first character.
std::string_view withoutExtension(std::string_view url) {
  const auto dot = url.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? url : url.substr(0, dot);
}

}  // namespace

ContentManager::ContentManager() : gate_(std::make_unique<DownloadRunGate>()) {}

ContentManager::~ContentManager() = default;

Json& ContentManager::combineSchedule(const Json& base, Json& incoming) {
  if (!incoming.is_object()) incoming = Json::object();
  for (const char* key : {"contents", "schedules"}) {
    const Json baseList = MapExtGetObject::getList(base, key);
    if (incoming.contains(key)) {
      Json list = MapExtGetObject::getList(incoming, key);
      for (const auto& element : baseList) list.push_back(element);
      incoming[key] = std::move(list);
    } else {
      incoming[key] = baseList;
    }
  }
  ListExtGetIndex::filterDuplicationBy(incoming["contents"]);
  ListExtGetIndex::filterDuplicationBy(incoming["schedules"]);
  return incoming;
}

Json ContentManager::mergeDocuments(const Json& urlEntries) {
  Json merged = Json::object();
  if (!urlEntries.is_array()) return merged;
  for (const auto& entry : urlEntries) {
    if (!entry.is_object() || !entry.contains("data")) continue;
    Json copy = MapExtGetObject::cloneMap(MapExtGetObject::getMap(entry, "data"));
    combineSchedule(merged, copy);
    merged = std::move(copy);
  }
  return merged;
}

bool ContentManager::compareContents(const Json& a, const Json& b) {
  if (listSize(a) != listSize(b)) return false;
  const auto first = modifiedTimes(a);
  const auto second = modifiedTimes(b);
  if (first.size() != second.size()) return false;
  for (const auto& [id, modified] : second) {
    const auto it = first.find(id);
    if ((it == first.end() ? std::string() : it->second) != modified) return false;
  }
  return true;
}

bool ContentManager::compareEqualUrl(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return a.empty() && b.empty();
  return withoutExtension(a) == withoutExtension(b);
}

bool ContentManager::checkChanges(const Json& incoming, const Json& stored) {
  if (listSize(incoming) != listSize(stored)) return false;
  if (!incoming.is_array()) return true;
  for (const auto& s : stored) {
    const auto storedUrl = MapExtGetObject::get<std::string>(s, "url", "");
    const auto storedVer = MapExtGetObject::get<std::string>(s, "ver", "");
    for (const auto& n : incoming) {
      if (!compareEqualUrl(MapExtGetObject::get<std::string>(n, "url", ""), storedUrl)) continue;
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
      if (pushStatus > 5) status = pushStatus;
    }
  }
  Event(EventType::NOTIFICATION_STATUS, Json{{"status", status}}).send(initial ? 2000 : 0);
}

QCoro::Task<Json> ContentManager::loadContentData() {
  try {
    Json data = co_await storage()->getMap(kBox, kPayloadKey, Json::object());
    co_return data;
  } catch (const std::exception& error) {
    Event::log().warning(std::string("content payload cannot be read: ") + error.what());
  }
  co_return Json::object();
}

QCoro::Task<> ContentManager::saveContentData(Json data) {
  co_await storage()->saveMap(kBox, kPayloadKey, std::move(data));
}

QCoro::Task<Json> ContentManager::saveWithDeviceSchedule(std::optional<Json> data) {
  if (!data) {
    const Json stored = co_await getUrls();
    data = mergeDocuments(stored);
  }
  auto device = Side::current().locator().get<Device>();
  const Json deviceSchedules =
      ListExtGetIndex::cloneList(MapExtGetObject::getList(device->combinedSettings(), "schedules"));
  combineSchedule(Json{{"schedules", deviceSchedules}}, *data);
  spawn(saveContentData(*data));
  co_return *data;
}

QCoro::Task<> ContentManager::clearContent() { co_await storage()->clear(kBox); }

}  // namespace korvanta

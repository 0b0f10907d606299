#include "utilities/settings_storage/settings_storage.h"

#include <exception>

#include "runtime/event.h"
#include "utilities/json_text.h"

namespace korvanta {

namespace {

constexpr const char* kListBox = "content";
constexpr const char* kListKey = "urls";

// The parsed text when it is JSON of the wanted kind; nothing logged for text that is not.
Json parsedOr(const std::string& text, bool wantObject, Json fallback) {
  Json parsed = parseJson(text, false);
  if (wantObject ? parsed.is_object() : parsed.is_array()) return parsed;
  return fallback;
}

}  // namespace

QCoro::Task<bool> SettingsStorageProvider::initialize() {
  if (initialised_) co_return true;
  initialised_ = true;
  co_return false;
}

QCoro::Task<Json> SettingsStorageProvider::getMap(std::string box, std::string key, Json defaultMap) {
  std::string text;
  try {
    text = co_await get(box, key);
  } catch (const std::exception& failure) {
    Event::log().error("Could not read " + key + " of box " + box + ": " + failure.what());
    co_return defaultMap;
  }
  co_return parsedOr(text, true, std::move(defaultMap));
}

// Tasks start at once: the value is encoded before the first wait, while the caller's value
// is certainly alive, and an encoding failure still reaches the caller through the task.
QCoro::Task<> SettingsStorageProvider::saveMap(std::string box, std::string key, const Json& map) {
  std::string text = map.dump();
  co_await save(std::move(box), std::move(key), std::move(text));
}

QCoro::Task<Json> SettingsStorageProvider::getList(Json defaultList) {
  std::string text;
  try {
    text = co_await get(kListBox, kListKey);
  } catch (const std::exception& failure) {
    Event::log().error(std::string("Could not read ") + kListKey + " of box " + kListBox + ": " + failure.what());
    co_return defaultList;
  }
  co_return parsedOr(text, false, std::move(defaultList));
}

QCoro::Task<> SettingsStorageProvider::saveList(const Json& list) {
  std::string text = list.dump();
  co_await save(kListBox, kListKey, std::move(text));
}

}  // namespace korvanta

#include "utilities/settings_storage/providers/box_settings_storage_provider.h"

namespace korvanta {

QCoro::Task<bool> BoxSettingsStorageProvider::initialize() {
  // Awaited into a variable: awaited inside the `if` condition, GCC 12 leaks the awaited frame.
  const bool before = co_await SettingsStorageProvider::initialize();
  if (before) co_return true;
  store_.init(storagePath());
  co_return false;
}

Box& BoxSettingsStorageProvider::openBox(const std::string& box) {
  // Keyed by the stored name: "Device" and "device" are one box, and a second open of it
  // would fail on its own lock.
  std::string name = Box::canonicalName(box);
  auto it = openBoxes_.find(name);
  if (it == openBoxes_.end()) it = openBoxes_.emplace(name, store_.openBox(name)).first;
  return *it->second;
}

bool BoxSettingsStorageProvider::isBoxOpen(std::string_view box) const {
  try {
    return openBoxes_.count(Box::canonicalName(box)) != 0;
  } catch (const BoxStoreError&) {
    return false;  // a name that no box can have
  }
}

QCoro::Task<std::string> BoxSettingsStorageProvider::get(std::string box, std::string key) {
  co_return openBox(box).get(key).value_or(std::string());
}

QCoro::Task<> BoxSettingsStorageProvider::save(std::string box, std::string key, std::string value) {
  openBox(box).put(key, value);
  co_return;
}

QCoro::Task<> BoxSettingsStorageProvider::clear(std::string box) {
  auto it = openBoxes_.find(Box::canonicalName(box));
  if (it != openBoxes_.end()) it->second->clear();
  co_return;
}

}  // namespace korvanta

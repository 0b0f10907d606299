#include "services/korvanta/stored_device_id.h"

#include <optional>
#include <system_error>

#include "runtime/json.h"
#include "utilities/settings_storage/box_store.h"

namespace korvanta {

namespace {

// The box and keys the device keeps its settings under.
constexpr const char* kBox = "device";
constexpr const char* kSettingsKey = "settings";
constexpr const char* kServerSettingsKey = "server-settings";

std::optional<std::string> deviceIdIn(const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  const Json map = Json::parse(*stored, nullptr, false);
  if (!map.is_object()) return std::nullopt;
  const auto it = map.find("device_id");
  if (it == map.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

StoredDeviceId readStoredDeviceId(const std::filesystem::path& supportDirectory) {
  std::error_code error;
  // Opening a box creates it: a player that never ran keeps no folder of ours.
  const auto file = supportDirectory / (std::string(kBox) + std::string(Box::kFileExtension));
  if (!std::filesystem::exists(file, error)) return {};
  try {
    BoxStore store;
    store.init(supportDirectory.string());
    const auto box = store.openBox(kBox);
    auto id = deviceIdIn(box->get(kSettingsKey));
    if (!id) id = deviceIdIn(box->get(kServerSettingsKey));
    return {id.value_or(std::string()), {}};
  } catch (const BoxStoreError& failure) {
    return {{}, failure.what()};
  }
}

}  // namespace korvanta

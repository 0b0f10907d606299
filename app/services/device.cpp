#include "services/device.h"

#include <QUrl>
#include <chrono>
#include <ctime>
#include <vector>

#include "runtime/side.h"
#include "runtime/config.h"
#include "utilities/http_service/http_service.h"
#include "utilities/json_text.h"
#include "utilities/random_wait.h"
#include "utilities/settings_storage/settings_storage.h"

namespace korvanta {
namespace {

constexpr const char* kBox = "device";
constexpr const char* kSettingsKey = "settings";
constexpr const char* kServerSettingsKey = "server-settings";

// One value per worker, outside any Device.
thread_local std::optional<std::string> tActiveHost;
thread_local bool tWarnedNoServerList = false;

// Maps merge key by key, recursively; anything else that is not null replaces; lists are
// replaced whole.
void mergeInto(Json& target, const Json& incoming) {
  for (auto it = incoming.begin(); it != incoming.end(); ++it) {
    if (it->is_object()) {
      // Merging {"a": {"y": 2}, "b": null} into {"a": {"x": 1}, "b": 3} gives {"a": {"x": 1, "y":
      // 2}, "b": 3}. A slot holding a number or list becomes an empty map first, because writing a
      // key into such a value throws.
      Json& slot = target[it.key()];
      if (!slot.is_object()) slot = Json::object();
      mergeInto(slot, *it);
    } else if (!it->is_null()) {
      target[it.key()] = *it;
    }
  }
}

Json withoutTimes(Json map) {
  if (map.is_object()) {
    map.erase("device_time");
    map.erase("device_current");
  }
  return map;
}

std::string text(const Json& map, const char* key) { return MapExtGetObject::get<std::string>(map, key, ""); }

}  // namespace

Device::Device(Json appSpec) : appSpec_(appSpec.is_object() ? std::move(appSpec) : Json::object()) {}

Json Device::getCombineSettings(std::optional<Json> deviceSettings) const {
  const Json& device = deviceSettings ? *deviceSettings : deviceSettings_;
  Json combined = Json::object();
  if (serverSettings_.is_object()) mergeInto(combined, serverSettings_);
  if (device.is_object()) mergeInto(combined, device);
  return combined;
}

QCoro::Task<> Device::loadSettings(bool initial) {
  auto store = service<SettingsStorageService>();
  serverSettings_ = co_await store->getMap(kBox, kServerSettingsKey, Json::object());
  deviceSettings_ = co_await store->getMap(kBox, kSettingsKey, Json::object());
  Json old = combined_;
  combined_ = getCombineSettings();
  Event(EventType::DEVICE_LOADED, Json{{"initial", initial},
                                       {"old-settings", std::move(old)},
                                       {"app-spec", appSpec_},
                                       {"settings", combined_}})
      .send();
}

QCoro::Task<std::optional<Json>> Device::post(const std::string& url) {
  auto http = service<HttpService>();
  auto answer = co_await http->post(url, getPostData());
  co_return answer;
}

QCoro::Task<> Device::requestServerSettings(bool onlyIfOutOfDate) {
  if (onlyIfOutOfDate && text(serverSettings_, "server_ver") == text(deviceSettings_, "server_ver")) co_return;
  const Config& config = Side::current().config();
  const std::string& host = config.serverListHost;
  if (host.empty()) {
    // Nothing configured: never guess a host.
    if (!tWarnedNoServerList) Event::log().warning("No server_list_host configured: the server list is not asked");
    tWarnedNoServerList = true;
    co_return;
  }
  // A scheme written in the setting is the only one tried.
  const std::vector<std::string> schemes =
      config.serverListScheme.empty() ? std::vector<std::string>{"http", "https"}
                                      : std::vector<std::string>{config.serverListScheme};
  for (const auto& scheme : schemes) {
    const std::string url = scheme + "://" + host + "/servers/";
    auto answer = co_await post(url);
    if (answer) {
      updateActiveHost(url);
      co_await checkInAnswer(std::move(*answer));
      co_return;
    }
  }
}

QCoro::Task<> Device::checkInToServer() {
  const bool needServerList =
      deviceSettings_.empty() || MapExtGetObject::getList(combined_, "endpoints").empty();
  if (needServerList) co_await requestServerSettings();

  // The answer to the server list request can put new endpoints into combined_, so the list is
  // read only now.
  Json endpoints = MapExtGetObject::getList(combined_, "endpoints");
  // The remembered endpoint goes first: with endpoints [a, b, c] and b remembered, the order tried
  // is b, a, c. Leaving b out of the copied rest keeps it from being asked twice.
  if (checkInServer_) {
    Json reordered = Json::array({*checkInServer_});
    for (const auto& url : endpoints) {
      if (!(url.is_string() && url.get<std::string>() == *checkInServer_)) reordered.push_back(url);
    }
    endpoints = std::move(reordered);
  }
  appSpec_["app_sig"] = Side::current().config().appSignature;

  for (const auto& endpoint : endpoints) {
    if (!endpoint.is_string()) continue;
    const std::string url = endpoint.get<std::string>();
    auto answer = co_await post(url);
    if (!answer) continue;
    updateActiveHost(url);
    // This has to precede checkInAnswer: a change there leads to loadSettings, which rereads both
    // maps from the store, and server settings held only in memory would be lost.
    if (needServerList) co_await service<SettingsStorageService>()->saveMap(kBox, kServerSettingsKey, serverSettings_);
    checkInServer_ = url;
    co_await checkInAnswer(std::move(*answer));
    co_return;
  }
}

QCoro::Task<> Device::checkInAnswer(Json answer) {
  if (answer.is_string()) answer = parseJson(answer.get<std::string>(), /*allowExceptions=*/false);
  // Scheduled before the check below, so an answer that is then rejected still triggers it. A
  // further answer within 300 ms replaces the pending send, leaving one event.
  Event(EventType::CHECK_CONNECTION).send(300);
  if (!answer.is_object()) throw std::runtime_error("The server's answer is not a JSON object");

  // Server settings come first because saving them can set pendingChange_ and rebuild combined_,
  // and both decide how the device settings below are judged.
  if (auto server = answer.find("server-settings"); server != answer.end() && server->is_object()) {
    co_await saveServerSetting(*server);
  }
  auto found = answer.find("settings");
  if (found == answer.end() || !found->is_object()) co_return;
  Json received = std::move(*found);  // the answer is not read again

  if (!pendingChange_) {
    // With a version at hand only versions are compared: "7" against "7" counts as unchanged even
    // if other keys differ. Without one, the content is compared apart from the times.
    const bool same = combined_.contains("ver") ? text(combined_, "ver") == text(received, "ver")
                                                : isSameJson(received, deviceSettings_);
    if (same) {
      Event(EventType::DEVICE_UNCHANGED, getCombineSettings(received)).send();
      co_return;
    }
  }
  pendingChange_ = false;
  Event::log().debug("Device setting has changed!");
  Json old = combined_;
  // The time is stamped before saving, so it is stored with the settings and getPostData reports
  // it in later requests.
  MapExtGetObject::put(received, "device_current", localDateTimeText());
  co_await service<SettingsStorageService>()->saveMap(kBox, kSettingsKey, received);
  received = nullptr;  // read back from the store by loadSettings; large schedules need not stay twice
  co_await loadSettings(false);
  Event(EventType::DEVICE_CHANGED,
        Json{{"old-settings", std::move(old)}, {"app-spec", appSpec_}, {"settings", getCombineSettings()}})
      .send();
}

QCoro::Task<> Device::saveServerSetting(Json received) {
  // "Same content" leaves the version out: compared whole, a new version would never match.
  auto content = [](Json map) {
    if (map.is_object()) map.erase("server_ver");
    return map;
  };
  if (text(received, "server_ver") == text(serverSettings_, "server_ver") ||
      isSameJson(content(received), content(serverSettings_))) {
    co_return;
  }
  // Without device settings the new map stays in memory until an endpoint has answered;
  // checkInToServer stores it then.
  if (!deviceSettings_.empty()) co_await service<SettingsStorageService>()->saveMap(kBox, kServerSettingsKey, received);
  pendingChange_ = true;
  serverSettings_ = std::move(received);
  combined_ = getCombineSettings();
}

QCoro::Task<> Device::updateSettings(Json schedules) {
  deviceSettings_["schedules"] = std::move(schedules);
  combined_ = getCombineSettings();
  co_await service<SettingsStorageService>()->saveMap(kBox, kSettingsKey, deviceSettings_);
}

QCoro::Task<> Device::clearAll() {
  // Memory is emptied before the wait for the store, so code running meanwhile already sees no
  // settings. The app spec is kept.
  combined_ = Json::object();
  serverSettings_ = Json::object();
  deviceSettings_ = Json::object();
  clearActiveHost();
  checkInServer_.reset();
  pendingChange_ = true;
  co_await service<SettingsStorageService>()->clear(kBox);
}

Json Device::getPostData() const {
  Json data = appSpec_;
  data["storage_path"] = contentPath_ ? contentPath_() : supportDirectory().string();
  data["device_id"] = text(combined_, "device_id");
  data["device_unique"] = text(combined_, "device_unique");
  data["ver"] = text(combined_, "ver");
  // Read from the server settings themselves: device settings can name their own server_ver, which
  // would hide this one in combined_.
  data["server_ver"] = text(serverSettings_, "server_ver");
  data["device_current"] = text(combined_, "device_current");
  data["device_time"] = text(combined_, "device_time");
  // A remembered endpoint is sent as its full URL, the active host as a bare host name, and null
  // when there is neither.
  if (checkInServer_) {
    data["check-in-server"] = *checkInServer_;
  } else if (tActiveHost) {
    data["check-in-server"] = *tActiveHost;
  } else {
    data["check-in-server"] = nullptr;
  }
  return data;
}

int64_t Device::intervalSetting(const std::string& key, int64_t defaultValue) const {
  const int64_t value = getInfo<int64_t>(key, defaultValue);
  if (value >= kMinIntervalMs) {
    // Forgetting the key makes a later drop warn again. For example, 5000 warns and gives 10000, a
    // second 5000 is silent, 3000 warns, and after 12000 another 5000 warns once more.
    warnedIntervals_.erase(key);
    return value;
  }
  // A zero or negative interval would repeat the request without pause (or withdraw it).
  if (auto [it, added] = warnedIntervals_.try_emplace(key, value); added || it->second != value) {
    it->second = value;
    Event::log().warning(key + " " + std::to_string(value) + " ms is below " + std::to_string(kMinIntervalMs) +
                         " ms: using " + std::to_string(kMinIntervalMs) + " ms");
  }
  return kMinIntervalMs;
}

int64_t Device::nextCheckInDelay() const {
  const int64_t interval = intervalSetting("check_in_interval", kDefaultCheckInIntervalMs);
  return interval + randomWaitMs(interval / 10);
}

Json Device::getInfoData() const {
  Json data = appSpec_;
  for (auto it = combined_.begin(); it != combined_.end(); ++it) data[it.key()] = *it;
  return data;
}

const Json& Device::infoSource(std::string_view key) const {
  // Presence alone decides: a key held by the combined settings hides the app-spec value even when
  // its type does not fit the request.
  return combined_.is_object() && combined_.contains(key) ? combined_ : appSpec_;
}

void Device::loadEventObject(const Json& object) {
  // The two source maps are not touched, so on an instance filled this way getCombineSettings does
  // not reflect the event.
  appSpec_ = MapExtGetObject::getMap(object, "app-spec");
  combined_ = MapExtGetObject::getMap(object, "settings");
}

bool Device::hasChange(const Json& object, std::string_view key, JsonKind kind, const Json& defaultValue) {
  // A first load counts as a change whatever the key, even if old and new values are equal.
  if (MapExtGetObject::get<bool>(object, "initial", false)) return true;
  const Json& oldSettings = MapExtGetObject::mapView(object, "old-settings");
  const Json& newSettings = MapExtGetObject::mapView(object, "settings");
  // A map or list read with the empty default is compared where it stands: schedules can be large.
  if (kind == JsonKind::map && defaultValue == Json::object()) {
    return !jsonDeepEquals(MapExtGetObject::mapView(oldSettings, key), MapExtGetObject::mapView(newSettings, key));
  }
  if (kind == JsonKind::list && defaultValue == Json::array()) {
    return !jsonDeepEquals(MapExtGetObject::listView(oldSettings, key), MapExtGetObject::listView(newSettings, key));
  }
  return !jsonDeepEquals(MapExtGetObject::get(oldSettings, key, kind, false, defaultValue),
                         MapExtGetObject::get(newSettings, key, kind, false, defaultValue));
}

Json Device::infoFromEvent(const Json& object, std::string_view key, JsonKind kind, const Json& defaultValue) {
  return MapExtGetObject::get(MapExtGetObject::mapView(object, "settings"), key, kind, false, defaultValue);
}

// The times are left out because checkInAnswer adds device_current locally, so stored settings
// would otherwise differ from the same settings received again.
bool Device::isSameJson(const Json& a, const Json& b) { return jsonDeepEquals(withoutTimes(a), withoutTimes(b)); }

std::optional<std::string> Device::activeHost() { return tActiveHost; }

void Device::updateActiveHost(const std::string& url) {
  // Port and path are dropped. A URL without a host, such as one lacking a scheme, clears the
  // previous value.
  const std::string host = QUrl(QString::fromStdString(url)).host().toStdString();
  tActiveHost = host.empty() ? std::nullopt : std::optional<std::string>(host);
}

void Device::clearActiveHost() { tActiveHost.reset(); }

std::string Device::localDateTimeText() {
  const auto now = std::chrono::system_clock::to_time_t(Side::current().clock().wallNow());
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return buffer;
}

}  // namespace korvanta

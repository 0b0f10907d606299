#pragma once

#include <QCoroTask>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "runtime/event.h"
#include "utilities/logging_service/logged_device.h"
#include "utilities/map_json_helper.h"

namespace korvanta {

// What the player knows about itself (its app-spec map) and what the server told it: the server
// settings, the device settings and their combination, which the rest of the system reads. The
// service worker's instance also runs the check-in protocol and keeps the settings in box
// "device"; the UI side's instance is only filled from device events.
class Device final : public LoggedDevice {
 public:
  explicit Device(Json appSpec = Json::object());

  // Reads the stored settings and sends DEVICE_LOADED.
  QCoro::Task<> loadSettings(bool initial);
  QCoro::Task<> checkInToServer();
  // Asks the server list (http, then https); with `onlyIfOutOfDate`, only when the server
  // settings' version differs from the one the device settings name.
  QCoro::Task<> requestServerSettings(bool onlyIfOutOfDate = false);
  // Processes a server answer (a map, or the JSON text of one); fails for anything else.
  QCoro::Task<> checkInAnswer(Json answer);
  QCoro::Task<> saveServerSetting(Json received);
  QCoro::Task<> updateSettings(Json schedules);
  QCoro::Task<> clearAll();

  // Server settings overlaid with `deviceSettings` (default: the stored device settings).
  Json getCombineSettings(std::optional<Json> deviceSettings = std::nullopt) const;
  Json getPostData() const;
  // The app-spec map with the combined settings written over it.
  Json getInfoData() const override;
  // One key of getInfoData(), read without building it.
  template <class T>
  T getInfo(std::string_view key, T defaultValue) const {
    return MapExtGetObject::get<T>(infoSource(key), key, std::move(defaultValue));
  }
  Json getInfo(std::string_view key, JsonKind kind, const Json& defaultValue) const {
    return MapExtGetObject::get(infoSource(key), key, kind, false, defaultValue);
  }
  // A repeating interval the server sets, in ms: one below kMinIntervalMs counts as
  // kMinIntervalMs, with one warning per key and value.
  int64_t intervalSetting(const std::string& key, int64_t defaultValue) const;
  static constexpr int64_t kMinIntervalMs = 10000;
  static constexpr int64_t kDefaultCheckInIntervalMs = 180000;
  // The wait before the next check-in: "check_in_interval" (as intervalSetting reads it) plus a
  // random spread of up to a tenth of it.
  int64_t nextCheckInDelay() const;
  // Takes "app-spec" and "settings" of a DEVICE_LOADED or DEVICE_UI_UPDATE object.
  void loadEventObject(const Json& object);

  const Json& appSpec() const { return appSpec_; }
  const Json& combinedSettings() const override { return combined_; }
  const Json& serverSettings() const { return serverSettings_; }
  const Json& deviceSettings() const { return deviceSettings_; }
  // Changes the combined settings in memory only; the next recombination undoes it.
  void setCombinedSetting(const std::string& key, Json value) { combined_[key] = std::move(value); }
  const std::optional<std::string>& checkInServer() const { return checkInServer_; }
  void setCheckInServer(std::optional<std::string> url) { checkInServer_ = std::move(url); }
  // Where the post data says the content folder is (the file manager's content path).
  void setContentPathSource(std::function<std::string()> source) { contentPath_ = std::move(source); }

  // Readers of settings-change event objects.
  static bool hasChange(const Json& object, std::string_view key, JsonKind kind, const Json& defaultValue);
  static Json infoFromEvent(const Json& object, std::string_view key, JsonKind kind, const Json& defaultValue);
  static bool isSameJson(const Json& a, const Json& b);

  // The host that last answered a server-list or check-in request, on this side.
  static std::optional<std::string> activeHost();
  static void updateActiveHost(const std::string& url);
  static void clearActiveHost();

  // "YYYY-MM-DD HH:MM:SS" in local time, as the clock of this side sees it now.
  static std::string localDateTimeText();

 private:
  QCoro::Task<std::optional<Json>> post(const std::string& url);
  // The map of getInfoData() whose value `key` has: the combined settings' when they hold it.
  const Json& infoSource(std::string_view key) const;

  Json appSpec_;
  Json combined_ = Json::object();
  Json serverSettings_ = Json::object();
  Json deviceSettings_ = Json::object();
  std::optional<std::string> checkInServer_;
  bool pendingChange_ = false;
  std::function<std::string()> contentPath_;
  // The value last warned about, per interval key.
  mutable std::map<std::string, int64_t> warnedIntervals_;
};

}  // namespace korvanta

/*
 * Builds the server and device settings from two JSON files that are read anew on each call, so
 * edits show without a restart. Defaults and derived values go in first and the version digest
 * last, so that it covers the finished document. The device settings take the server settings as
 * input, since they carry that version on to the player. Failures come back as a document with an
 * error text.
 */
#include "settings_source.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <cctype>
#include <optional>
#include <utility>

#include "file_source.h"

namespace korvanta::devserver {

namespace {

// The version stamped into a document: a short digest of everything but the version key.
std::string digestWithout(Json document, const char* versionKey) {
  // The version is left out of its own digest; otherwise stamping a document would change the
  // digest it is meant to match. The parameter is a copy, so the caller's document keeps its key.
  document.erase(versionKey);
  // The replace handler turns invalid UTF-8 into a substitute character, where the default one
  // would throw.
  const auto text = document.dump(-1, ' ', false, Json::error_handler_t::replace);
  const auto hash = QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256);
  return hash.toHex().left(12).toStdString();
}

// The 32 lower-case digits of a player's 128-bit id, with or without a UUID's dashes; none for
// anything else, so that nothing a player sends can shape a topic beyond them.
std::optional<std::string> playerId(const Json& postData) {
  if (!postData.is_object()) return std::nullopt;
  const auto serial = postData.find("serial_number");
  if (serial == postData.end() || !serial->is_string()) return std::nullopt;
  std::string digits;
  for (const char c : serial->get<std::string>()) {
    if (c == '-') continue;
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return std::nullopt;
    digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // Dashes were skipped wherever they stood, so "550E8400-E29B-41D4-A716-446655440000" passes as
  // 32 digits, and a shorter or longer id is refused.
  if (digits.size() != 32) return std::nullopt;
  return digits;
}

}  // namespace

// checkInUrl_ is built from the member base_, as the parameter has been moved from by then; base_
// must therefore stay declared before it in the class.
SettingsSource::SettingsSource(QString root, QByteArray base, std::optional<BrokerAddress> broker, bool perPlayer)
    : root_(std::move(root)),
      base_(std::move(base)),
      checkInUrl_(base_.toStdString() + "/check-in/"),
      broker_(std::move(broker)),
      perPlayer_(perPlayer) {}

Document SettingsSource::readObject(const QString& path, bool required) const {
  QFile file(path);
  if (!file.exists()) {
    if (!required) return {};
    return {nullptr, path + ": missing"};
  }
  if (!file.open(QIODevice::ReadOnly)) return {nullptr, path + ": cannot read: " + file.errorString()};
  // The address goes in before parsing, so the placeholder works in any string of the file,
  // however deeply nested.
  const QByteArray text = fillServerAddress(file.readAll(), base_);
  try {
    Json json = Json::parse(text.constBegin(), text.constEnd());
    if (!json.is_object()) return {nullptr, path + ": must hold a JSON object"};
    return {std::move(json), {}};
  } catch (const Json::parse_error& error) {
    return {nullptr, path + ": not valid JSON: " + QString::fromUtf8(error.what())};
  }
}

QString SettingsSource::serverFile() const { return QDir(root_).filePath("server.json"); }
QString SettingsSource::deviceFile() const { return QDir(root_).filePath("device.json"); }

Document SettingsSource::serverSettings() const {
  auto file = readObject(serverFile(), false);
  if (!file.ok()) return file;

  Json settings = {{"server_ver", ""}, {"endpoints", Json::array({checkInUrl_})}};
  // The merge goes into nested objects, but an array replaces the default as a whole: a file with
  // its own "endpoints" loses the built-in check-in address. A "server_ver" from the file is
  // overwritten below.
  if (file.json.is_object()) settings.update(file.json, true);
  settings["server_ver"] = digestWithout(settings, "server_ver");
  return {std::move(settings), {}};
}

Document SettingsSource::deviceSettings(const Json& serverSettings, const Json& postData) const {
  auto file = readObject(deviceFile(), true);
  if (!file.ok()) return file;

  Json settings = std::move(file.json);
  // With the id above and a device_id of "lobby", the player becomes "lobby-550e8400e29b". Without
  // a usable id the file's own identity stays.
  if (const auto id = perPlayer_ ? playerId(postData) : std::nullopt) {
    const auto named = settings.find("device_id");
    const std::string prefix = named != settings.end() && named->is_string() ? named->get<std::string>() : "player";
    settings["device_id"] = prefix + "-" + id->substr(0, 12);
    settings["device_unique"] = *id;
  }
  if (!settings.contains("endpoints")) settings["endpoints"] = Json::array({checkInUrl_});
  // The server settings version the player should hold: a change of server.json thereby
  // changes the device settings too, and the player asks for the new server list.
  if (!settings.contains("server_ver")) settings["server_ver"] = serverSettings.value("server_ver", "");
  // Looked up after the per-player name is set, because the topic is made from it. Without a text
  // device_id there is no topic, and so no notification is added.
  const auto deviceId = settings.find("device_id");
  if (broker_ && !settings.contains("notification") && deviceId != settings.end() && deviceId->is_string()) {
    settings["notification"] = {{"host", broker_->host},
                                {"port", broker_->port},
                                {"subscribes", Json::array({"korvanta/" + deviceId->get<std::string>()})}};
  }
  settings["ver"] = digestWithout(settings, "ver");
  return {std::move(settings), {}};
}

}  // namespace korvanta::devserver

#include "settings_source.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <utility>

#include "file_source.h"

namespace korvanta::devserver {

namespace {

// The version stamped into a document: a short digest of everything but the version key.
std::string digestWithout(Json document, const char* versionKey) {
  document.erase(versionKey);
  const auto text = document.dump(-1, ' ', false, Json::error_handler_t::replace);
  const auto hash = QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256);
  return hash.toHex().left(12).toStdString();
}

}  // namespace

SettingsSource::SettingsSource(QString root, QByteArray base, std::optional<BrokerAddress> broker)
    : root_(std::move(root)),
      base_(std::move(base)),
      checkInUrl_(base_.toStdString() + "/check-in/"),
      broker_(std::move(broker)) {}

Document SettingsSource::readObject(const QString& path, bool required) const {
  QFile file(path);
  if (!file.exists()) {
    if (!required) return {};
    return {nullptr, path + ": missing"};
  }
  if (!file.open(QIODevice::ReadOnly)) return {nullptr, path + ": cannot read: " + file.errorString()};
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
  if (file.json.is_object()) settings.update(file.json, true);
  settings["server_ver"] = digestWithout(settings, "server_ver");
  return {std::move(settings), {}};
}

Document SettingsSource::deviceSettings(const Json& serverSettings) const {
  auto file = readObject(deviceFile(), true);
  if (!file.ok()) return file;

  Json settings = std::move(file.json);
  if (!settings.contains("endpoints")) settings["endpoints"] = Json::array({checkInUrl_});
  // The server settings version the player should hold: a change of server.json thereby
  // changes the device settings too, and the player asks for the new server list.
  if (!settings.contains("server_ver")) settings["server_ver"] = serverSettings.value("server_ver", "");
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

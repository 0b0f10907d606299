#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tools/ctl/broker_address.h"

namespace korvanta::devserver {

using Json = nlohmann::ordered_json;

// A settings document, or the reason it could not be built (then `json` is null).
struct Document {
  Json json;
  QString error;
  bool ok() const { return error.isEmpty(); }
};

// Builds the server and device settings from the files of the root folder. The files are
// read on every call, so an edit reaches the next check-in without a restart; the versions
// are digests of the built documents, so they change exactly when the content does.
class SettingsSource {
 public:
  // `base`: this server's address ("http://127.0.0.1:PORT"); it fills in "{{server}}" in the
  // files, and its check-in address is the default "endpoints". `broker`: the default
  // "notification", see deviceSettings.
  // `perPlayer`: see deviceSettings.
  SettingsSource(QString root, QByteArray base, std::optional<BrokerAddress> broker = std::nullopt,
                 bool perPlayer = false);

  // Built-in defaults ("server_ver", "endpoints") with server.json, if present, merged over
  // them; "server_ver" is always the digest of the rest.
  Document serverSettings() const;

  // device.json (required) with "endpoints" and "server_ver" filled in where the file gives
  // none, and with a broker, "notification" too: that broker, subscribed to
  // "korvanta/<device_id>" (only for a string "device_id"). "ver" is always the digest of the rest.
  // Per player, the post data's "serial_number" (a 128-bit id in hexadecimal) makes the player's
  // own "device_id" (the file's, or "player", with "-" and the id's first 12 digits) and
  // "device_unique" (the id's 32 digits), so a fleet of players gets one topic each; post data
  // without such an id gets the file's values.
  Document deviceSettings(const Json& serverSettings, const Json& postData = nullptr) const;

  QString serverFile() const;
  QString deviceFile() const;

 private:
  // Reads a file holding one JSON object, its server address filled in. A missing file gives
  // a null document when `required` is false.
  Document readObject(const QString& path, bool required) const;

  QString root_;
  QByteArray base_;
  std::string checkInUrl_;
  std::optional<BrokerAddress> broker_;
  bool perPlayer_;
};

}  // namespace korvanta::devserver

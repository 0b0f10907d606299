#pragma once

#include <QString>

#include <nlohmann/json.hpp>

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
  // `checkInUrl`: this server's own check-in address, the default "endpoints".
  SettingsSource(QString root, QString checkInUrl);

  // Built-in defaults ("server_ver", "endpoints") with server.json, if present, merged over
  // them; "server_ver" is always the digest of the rest.
  Document serverSettings() const;

  // device.json (required) with "endpoints" and "server_ver" filled in where the file gives
  // none; "ver" is always the digest of the rest.
  Document deviceSettings(const Json& serverSettings) const;

  QString serverFile() const;
  QString deviceFile() const;

 private:
  QString root_;
  QString checkInUrl_;
};

}  // namespace korvanta::devserver

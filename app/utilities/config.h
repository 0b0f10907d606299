#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "services/constants/enums.h"

namespace korvanta {

// Deployment settings from the player's INI file. Read once per side; never changed afterwards.
struct Config {
  std::string serverListHost;
  std::string appSignature;
  std::string aesKey;
  std::string aesIv;
  std::string fallbackHost;  // the host part of serverListHost when not given
  std::string loggingEndpoint = "https://logging.googleapis.com/v2/entries:write";
  // Records at or above this ordinal also go to standard error; none = "off".
  std::optional<int> consoleLogLevel = static_cast<int>(LogLevel::warning);
  std::filesystem::path file;  // where it was read from; empty when no file was found

  // $KORVANTA_CONFIG, $XDG_CONFIG_HOME/korvanta-player/player.conf, /etc/korvanta-player/player.conf.
  static Config load();
  static Config fromFile(const std::filesystem::path& path);
  static std::filesystem::path lookup();
};

// $XDG_DATA_HOME/korvanta-player, by default ~/.local/share/korvanta-player.
std::filesystem::path supportDirectory();

}  // namespace korvanta

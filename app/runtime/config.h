#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runtime/constants/enums.h"

namespace korvanta {

// Deployment settings from the player's INI file. Read once per side; never changed afterwards.
struct Config {
  // The length of `aesKey` and `aesIv` that deciphers: AES-128's key and block.
  static constexpr std::size_t kAesBytes = 16;

  std::string serverListHost;  // host, or host:port, without a scheme
  // "http" or "https" when server_list_host was written with that scheme; empty: http, then https.
  std::string serverListScheme;
  std::string appSignature;
  std::string aesKey;
  std::string aesIv;
  std::string fallbackHost;  // the host part of serverListHost when not given
  std::string loggingEndpoint = "https://logging.googleapis.com/v2/entries:write";
  // Records at or above this ordinal also go to standard error; none = "off".
  std::optional<int> consoleLogLevel = static_cast<int>(LogLevel::warning);
  // The memory a web page's render process may hold before it is ended, in MiB ("web_memory_limit_mb");
  // 0 leaves it to the player (a share of the device's memory).
  uint64_t webMemoryLimitMb = 0;
  std::filesystem::path file;  // where it was read from; empty when no file was found
  // What an operator should hear about the settings read (an unreadable file, a key that
  // cannot work), one line each.
  std::vector<std::string> problems;

  // $KORVANTA_CONFIG, $XDG_CONFIG_HOME/korvanta-player/player.conf, /etc/korvanta-player/player.conf.
  static Config load();
  static Config fromFile(const std::filesystem::path& path);
  static std::filesystem::path lookup();
  // Writes the problems to standard error, one line each. A host calls it once at its start:
  // every side reads the settings, but the operator needs to hear it only once.
  void reportProblems() const;
  // Which file the settings came from, or that none was found: the first line of a start.
  std::string sourceLine() const;
};

// $XDG_DATA_HOME/korvanta-player, by default ~/.local/share/korvanta-player.
std::filesystem::path supportDirectory();

}  // namespace korvanta

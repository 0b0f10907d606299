#include "runtime/config.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>

namespace korvanta {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string trim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  const auto end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

std::string hostPart(const std::string& hostAndPort) {
  if (!hostAndPort.empty() && hostAndPort.front() == '[') {  // [v6]:port
    const auto close = hostAndPort.find(']');
    return close == std::string::npos ? hostAndPort : hostAndPort.substr(1, close - 1);
  }
  const auto colon = hostAndPort.find(':');
  if (colon != std::string::npos && hostAndPort.find(':', colon + 1) == std::string::npos) {
    return hostAndPort.substr(0, colon);
  }
  return hostAndPort;
}

std::optional<int> parseLevel(const std::string& text, std::optional<int> fallback,
                              std::vector<std::string>& problems) {
  static const std::map<std::string, int> names = {{"trace", 2}, {"debug", 3}, {"info", 4},
                                                   {"warning", 5}, {"error", 6}, {"fatal", 8}};
  if (text == "off") return std::nullopt;
  if (auto it = names.find(text); it != names.end()) return it->second;
  problems.push_back("unknown console_log_level \"" + text + "\", keeping the default");
  return fallback;
}

uint64_t parseMegabytes(const std::string& text, std::vector<std::string>& problems) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc() && end == text.data() + text.size()) return value;
  problems.push_back("web_memory_limit_mb \"" + text + "\" is not a number of MiB, keeping the default");
  return 0;
}

// The key and IV of enciphered settings: anything but 16 bytes deciphers nothing.
void checkAesSetting(const char* key, const std::string& value, std::vector<std::string>& problems) {
  if (value.size() == Config::kAesBytes) return;
  const std::string what =
      value.empty() ? " is not set" : " is " + std::to_string(value.size()) + " bytes long, not 16 ASCII characters";
  problems.push_back(key + what + ": enciphered settings will not be read");
}

// "http://host:port" names the scheme to use; any other scheme, or a path after the host,
// cannot be followed and is refused whole, so that no request goes to a host nobody meant.
void splitServerListHost(Config& config) {
  std::string& host = config.serverListHost;
  const auto separator = host.find("://");
  if (separator != std::string::npos) {
    std::string scheme = host.substr(0, separator);
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string rest = host.substr(separator + 3);
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    if ((scheme == "http" || scheme == "https") && !rest.empty() && rest.find('/') == std::string::npos) {
      config.serverListScheme = scheme;
      host = rest;
    } else {
      config.problems.push_back("server_list_host \"" + host +
                                "\" cannot be used: write it as HOST or HOST:PORT, optionally with http:// or "
                                "https:// before it and nothing after it; no server-list request is made");
      host.clear();
      return;
    }
  }
  if (host.find_first_of("?#") == std::string::npos) return;
  config.problems.push_back("server_list_host \"" + host +
                            "\" carries a query or fragment: server-list requests will not reach /servers/");
}

}  // namespace

std::filesystem::path Config::lookup() {
  if (const auto explicitFile = env("KORVANTA_CONFIG"); !explicitFile.empty()) return explicitFile;
  std::filesystem::path configHome = env("XDG_CONFIG_HOME");
  if (configHome.empty() && !env("HOME").empty()) configHome = std::filesystem::path(env("HOME")) / ".config";
  std::error_code ec;
  if (!configHome.empty()) {
    const auto user = configHome / "korvanta-player" / "player.conf";
    if (std::filesystem::is_regular_file(user, ec)) return user;
  }
  const std::filesystem::path system = "/etc/korvanta-player/player.conf";
  if (std::filesystem::is_regular_file(system, ec)) return system;
  return {};
}

Config Config::load() {
  const auto path = lookup();
  if (path.empty()) return fromFile({});
  return fromFile(path);
}

Config Config::fromFile(const std::filesystem::path& path) {
  Config config;
  std::map<std::string, std::string> values;
  const auto unreadable = [&](const std::string& why) {
    config.problems.push_back("cannot read the configuration file \"" + path.string() + "\": " + why +
                              "; no deployment settings are read");
  };
  std::error_code folderError;
  if (!path.empty() && std::filesystem::is_directory(path, folderError)) {
    unreadable("it is a folder");
  } else if (!path.empty()) {
    std::ifstream in(path);
    if (!in) {
      unreadable(std::strerror(errno));
    } else {
      config.file = path;
      std::string line;
      while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value = trim(line.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        values[trim(line.substr(0, eq))] = value;
      }
    }
  }
  auto take = [&](const char* key, std::string& into) {
    if (auto it = values.find(key); it != values.end()) into = it->second;
  };
  take("server_list_host", config.serverListHost);
  splitServerListHost(config);
  take("app_signature", config.appSignature);
  take("aes_key", config.aesKey);
  take("aes_iv", config.aesIv);
  take("fallback_host", config.fallbackHost);
  take("logging_endpoint", config.loggingEndpoint);
  if (auto it = values.find("console_log_level"); it != values.end()) {
    config.consoleLogLevel = parseLevel(it->second, config.consoleLogLevel, config.problems);
  }
  if (auto it = values.find("web_memory_limit_mb"); it != values.end()) {
    config.webMemoryLimitMb = parseMegabytes(it->second, config.problems);
  }
  if (config.fallbackHost.empty()) config.fallbackHost = hostPart(config.serverListHost);
  checkAesSetting("aes_key", config.aesKey, config.problems);
  checkAesSetting("aes_iv", config.aesIv, config.problems);
  return config;
}

std::string Config::sourceLine() const {
  if (!file.empty()) return "configuration read from " + file.string();
  return "no configuration file read (looked for $KORVANTA_CONFIG, $XDG_CONFIG_HOME/korvanta-player/player.conf, "
         "/etc/korvanta-player/player.conf): no deployment settings";
}

void Config::reportProblems() const {
  std::cerr << "korvanta: " << sourceLine() << "\n";
  for (const auto& problem : problems) std::cerr << "korvanta: " << problem << "\n";
  std::cerr.flush();
}

std::filesystem::path supportDirectory() {
  std::filesystem::path dataHome = env("XDG_DATA_HOME");
  if (dataHome.empty()) dataHome = std::filesystem::path(env("HOME")) / ".local" / "share";
  return dataHome / "korvanta-player";
}

}  // namespace korvanta

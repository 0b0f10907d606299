#include "runtime/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace korvanta {
namespace {

constexpr const char* kGoodCipher = "aes_key = 0123456789abcdef\naes_iv = fedcba9876543210\n";

class ConfigFile : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& text) {
    const auto path = std::filesystem::path(folder.path().toStdString()) / "player.conf";
    std::ofstream(path, std::ios::trunc) << text;
    return path;
  }

  QTemporaryDir folder;
};

TEST_F(ConfigFile, SettingsThatCannotWorkAreNamedOnce) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> problems;
  };
  const std::vector<Case> cases = {
      {"all well", std::string(kGoodCipher) + "server_list_host = cms.example:8080\n", {}},
      {"key too short",
       "aes_key = 0123456789abcde\naes_iv = fedcba9876543210\n",
       {"aes_key is 15 bytes long, not 16 ASCII characters: enciphered settings will not be read"}},
      {"IV too long",
       "aes_key = 0123456789abcdef\naes_iv = fedcba9876543210x\n",
       {"aes_iv is 17 bytes long, not 16 ASCII characters: enciphered settings will not be read"}},
      {"neither given",
       "server_list_host = cms.example\n",
       {"aes_key is not set: enciphered settings will not be read",
        "aes_iv is not set: enciphered settings will not be read"}},
      {"host with a query",
       std::string(kGoodCipher) + "server_list_host = cms.example:8080?x=1\n",
       {"server_list_host \"cms.example:8080?x=1\" carries a query or fragment: server-list requests will not "
        "reach /servers/"}},
      {"host with a fragment",
       std::string(kGoodCipher) + "server_list_host = cms.example#top\n",
       {"server_list_host \"cms.example#top\" carries a query or fragment: server-list requests will not reach "
        "/servers/"}},
      {"unknown console level",
       std::string(kGoodCipher) + "console_log_level = loud\n",
       {"unknown console_log_level \"loud\", keeping the default"}},
      {"memory cap not a number",
       std::string(kGoodCipher) + "web_memory_limit_mb = 1G\n",
       {"web_memory_limit_mb \"1G\" is not a number of MiB, keeping the default"}},
      {"negative memory cap",
       std::string(kGoodCipher) + "web_memory_limit_mb = -5\n",
       {"web_memory_limit_mb \"-5\" is not a number of MiB, keeping the default"}},
  };
  for (const auto& item : cases) {
    const Config config = Config::fromFile(write(item.text));
    EXPECT_EQ(config.problems, item.problems) << item.name;
  }
  // The values are still taken as given: nothing is guessed in their place.
  const Config shortKey = Config::fromFile(write("aes_key = 0123456789abcde\nserver_list_host = h?x\n"));
  EXPECT_EQ(shortKey.aesKey, "0123456789abcde");
  EXPECT_EQ(shortKey.serverListHost, "h?x");
}

TEST_F(ConfigFile, AServerListHostWithASchemeNamesTheSchemeOrIsRefused) {
  struct Case {
    const char* value;
    const char* host;
    const char* scheme;
    const char* fallback;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"cms.example:8080", "cms.example:8080", "", "cms.example", false},
      {"http://cms.example:8080", "cms.example:8080", "http", "cms.example", false},
      {"HTTPS://cms.example/", "cms.example", "https", "cms.example", false},
      {"https://[::1]:8443", "[::1]:8443", "https", "::1", false},
      {"ftp://cms.example", "", "", "", true},
      {"http://cms.example/servers/", "", "", "", true},
      {"http://", "", "", "", true},
  };
  for (const auto& item : cases) {
    const Config config = Config::fromFile(write(std::string(kGoodCipher) + "server_list_host = " + item.value + "\n"));
    EXPECT_EQ(config.serverListHost, item.host) << item.value;
    EXPECT_EQ(config.serverListScheme, item.scheme) << item.value;
    EXPECT_EQ(config.fallbackHost, item.fallback) << item.value;
    if (item.refused) {
      EXPECT_EQ(config.problems, std::vector<std::string>{"server_list_host \"" + std::string(item.value) +
                                                          "\" cannot be used: write it as HOST or HOST:PORT, "
                                                          "optionally with http:// or https:// before it and nothing "
                                                          "after it; no server-list request is made"});
    } else {
      EXPECT_TRUE(config.problems.empty()) << item.value;
    }
  }
}

TEST_F(ConfigFile, TheSourceLineNamesTheFileRead) {
  const auto path = write(kGoodCipher);
  EXPECT_EQ(Config::fromFile(path).sourceLine(), "configuration read from " + path.string());
  EXPECT_TRUE(Config::fromFile({}).sourceLine().starts_with("no configuration file read"));
  EXPECT_TRUE(Config::fromFile(path.parent_path() / "missing.conf").sourceLine().starts_with("no configuration"));
}

TEST_F(ConfigFile, WebMemoryCapInMiB) {
  const struct {
    const char* line;
    uint64_t mib;
  } cases[] = {{"", 0}, {"web_memory_limit_mb = 768\n", 768}, {"web_memory_limit_mb = 0\n", 0}, {"web_memory_limit_mb = x\n", 0}};
  for (const auto& c : cases) EXPECT_EQ(Config::fromFile(write(c.line)).webMemoryLimitMb, c.mib) << c.line;
}

TEST_F(ConfigFile, AFileThatCannotBeReadIsNamedWithItsCause) {
  struct Case {
    const char* name;
    std::filesystem::path path;
    std::string cause;
  };
  const auto root = std::filesystem::path(folder.path().toStdString());
  std::vector<Case> cases = {
      {"a folder", root, "it is a folder"},
      {"missing", root / "missing.conf", "No such file or directory"},
  };
  // Root reads every file, whatever its mode.
  if (::geteuid() != 0) {
    const auto locked = write(kGoodCipher);
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    cases.push_back({"no permission", locked, "Permission denied"});
  }
  for (const auto& item : cases) {
    const Config config = Config::fromFile(item.path);
    EXPECT_TRUE(config.file.empty()) << item.name;
    ASSERT_FALSE(config.problems.empty()) << item.name;
    EXPECT_EQ(config.problems.front(), "cannot read the configuration file \"" + item.path.string() + "\": " +
                                           item.cause + "; no deployment settings are read")
        << item.name;
  }
}

}  // namespace
}  // namespace korvanta

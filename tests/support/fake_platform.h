#pragma once

#include <atomic>

#include "platform/platform_plugins.h"

namespace korvanta::testing {

// Platform services with fixed answers; counts restart requests.
class FakePlatform final : public platform::PlatformPlugins {
 public:
  platform::PackageInfo packageInfo() const override { return {"1.2.3", "45", "", "korvanta-player", std::nullopt}; }
  nlohmann::ordered_json deviceInfo() const override { return device; }
  std::string operatingSystemVersion() const override { return "Debian GNU/Linux 12 (bookworm)"; }
  void restartApplication() override { ++restarts; }
  platform::SingleInstance& singleInstance() override { return instance_; }
  QWindow* window() const override { return nullptr; }

  nlohmann::ordered_json device = nlohmann::ordered_json::object();
  std::atomic<int> restarts{0};

 private:
  class AlwaysFirst final : public platform::SingleInstance {
   public:
    bool claim(const std::vector<std::string>&, std::function<void(const std::vector<std::string>&)>) override {
      return true;
    }
  } instance_;
};

}  // namespace korvanta::testing

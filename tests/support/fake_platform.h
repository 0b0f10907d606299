#pragma once

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "platform/platform_plugins.h"

namespace korvanta::testing {

// A window manager that records what it is asked to do ("enter", "leave", "close") and lets a
// test send the notifications a real one would.
class FakeWindowManager final : public platform::WindowManager {
 public:
  void addListener(platform::WindowListener* listener) override {
    if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end()) listeners.push_back(listener);
  }
  void removeListener(platform::WindowListener* listener) override { std::erase(listeners, listener); }
  bool isFullScreen() const override { return fullScreen; }
  void enterFullScreen() override {
    calls.push_back("enter");
    fullScreen = true;
  }
  void leaveFullScreen() override {
    calls.push_back("leave");
    fullScreen = false;
  }
  void close() override { calls.push_back("close"); }

  void blur() {
    for (auto* listener : std::vector(listeners)) listener->onWindowBlur();
  }
  void maximize() {
    for (auto* listener : std::vector(listeners)) listener->onWindowMaximize();
  }

  bool fullScreen = false;
  std::vector<std::string> calls;
  std::vector<platform::WindowListener*> listeners;
};

// A wake lock that counts.
class FakeWakeLock final : public platform::WakeLock {
 public:
  void enable() override {
    ++enables;
    enabled = true;
  }
  void disable() override {
    ++disables;
    enabled = false;
  }

  int enables = 0;
  int disables = 0;
  bool enabled = false;
};

// Platform services with fixed answers; counts restart requests. The window manager and the
// wake lock are fakes a test can drive.
class FakePlatform final : public platform::PlatformPlugins {
 public:
  platform::PackageInfo packageInfo() const override { return {"1.2.3", "45", "", "korvanta-player", std::nullopt}; }
  nlohmann::ordered_json deviceInfo() const override { return device; }
  std::string operatingSystemVersion() const override { return "Debian GNU/Linux 12 (bookworm)"; }
  void restartApplication() override { ++restarts; }
  platform::SingleInstance& singleInstance() override { return instance_; }
  QWindow* window() const override { return nullptr; }
  platform::WindowManager* windowManager() override { return &windows; }
  platform::WakeLock& wakeLock() override { return wake; }

  nlohmann::ordered_json device = nlohmann::ordered_json::object();
  std::atomic<int> restarts{0};
  FakeWindowManager windows;
  FakeWakeLock wake;

 private:
  class AlwaysFirst final : public platform::SingleInstance {
   public:
    bool claim(const std::vector<std::string>&, std::function<void(const std::vector<std::string>&)>) override {
      return true;
    }
  } instance_;
};

}  // namespace korvanta::testing

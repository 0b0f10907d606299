#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/platform_plugins.h"

class QLocalServer;

namespace korvanta::platform {

// Single-instance guard over a local socket of the given name. The first process listens; a
// later one connects, sends its arguments as one line of JSON (a list of UTF-8 strings) and
// reports that it must end.
class LocalSingleInstance final : public SingleInstance {
 public:
  // `activate` runs on the main thread before the arguments of a later start are handed on
  // (the host brings its window to the front there).
  explicit LocalSingleInstance(QString name, std::function<void()> activate = {});
  ~LocalSingleInstance() override;
  LocalSingleInstance(const LocalSingleInstance&) = delete;
  LocalSingleInstance& operator=(const LocalSingleInstance&) = delete;

  // May be called from any thread; the server is handed to the main thread, where
  // `onSecondStart` is then called.
  bool claim(const std::vector<std::string>& arguments,
             std::function<void(const std::vector<std::string>&)> onSecondStart) override;

  // Stops listening and removes the socket, so that a new process can claim the name.
  // Main thread only.
  void release();
  bool claimed() const { return server_ != nullptr; }

  // The wire form of a later start's arguments; nullopt for anything but a list of strings.
  static std::string encode(const std::vector<std::string>& arguments);
  static std::optional<std::vector<std::string>> decode(const std::string& line);

  // Shared with the connections still being read, which may outlive a release.
  struct Handlers {
    bool active = true;
    std::function<void()> activate;
    std::function<void(const std::vector<std::string>&)> onSecondStart;
  };

 private:
  bool handOver(const std::string& payload) const;

  QString name_;
  std::shared_ptr<Handlers> handlers_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace korvanta::platform

#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/constants/enums.h"

namespace korvanta {

struct LogRecord {
  LogLevel level = LogLevel::info;
  std::string message;
  std::optional<std::string> error;
  std::optional<std::string> stackTrace;
  std::chrono::system_clock::time_point time;
};

// One per side. It writes nothing itself: every record goes to the side's listeners in the
// order they were added (the LOGGING converter is the first of them).
class Logger {
 public:
  using Listener = std::function<void(const LogRecord&)>;

  void listen(Listener listener);

  void trace(std::string_view message);
  void debug(std::string_view message);
  void info(std::string_view message);
  void warning(std::string_view message);
  void error(std::string_view message, std::optional<std::string> error = std::nullopt,
             std::optional<std::string> stackTrace = std::nullopt);
  void log(LogLevel level, std::string_view message, std::optional<std::string> error = std::nullopt,
           std::optional<std::string> stackTrace = std::nullopt);

 private:
  std::vector<Listener> listeners_;
};

}  // namespace korvanta

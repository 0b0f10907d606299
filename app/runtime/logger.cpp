#include "runtime/logger.h"

namespace korvanta {

void Logger::listen(Listener listener) { listeners_.push_back(std::move(listener)); }

void Logger::trace(std::string_view message) { log(LogLevel::trace, message); }
void Logger::debug(std::string_view message) { log(LogLevel::debug, message); }
void Logger::info(std::string_view message) { log(LogLevel::info, message); }
void Logger::warning(std::string_view message) { log(LogLevel::warning, message); }

void Logger::error(std::string_view message, std::optional<std::string> error,
                   std::optional<std::string> stackTrace) {
  log(LogLevel::error, message, std::move(error), std::move(stackTrace));
}

void Logger::log(LogLevel level, std::string_view message, std::optional<std::string> error,
                 std::optional<std::string> stackTrace) {
  const LogRecord record{level, std::string(message), std::move(error), std::move(stackTrace),
                         std::chrono::system_clock::now()};
  const auto listeners = listeners_;  // a listener may add another while we call it
  for (const auto& listener : listeners) listener(record);
}

}  // namespace korvanta

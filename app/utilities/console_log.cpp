#include "utilities/console_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "runtime/side.h"
#include "utilities/helpers.h"

namespace korvanta {
namespace {

const char* levelName(int64_t level) {
  switch (level) {
    case 2: return "TRACE";
    case 3: return "DEBUG";
    case 4: return "INFO";
    case 5: return "WARNING";
    case 6: return "ERROR";
    case 8: return "FATAL";
    default: return "LOG";
  }
}

void writeLine(int64_t ordinal, const std::string& line) {
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::fprintf(stderr, "%s korvanta %s: %s\n", stamp, levelName(ordinal), line.c_str());
}

}  // namespace

void writeConsoleLog(const Json& logging) {
  const auto threshold = Side::current().config().consoleLogLevel;
  if (!threshold || !logging.is_object()) return;
  const auto level = logging.value("level", Json(0));
  const int64_t ordinal = level.is_number() ? level.get<int64_t>() : 0;
  if (ordinal < *threshold) return;

  const auto message = logging.value("message", Json(""));
  // One record, one line: the values in a message come from outside. A stack follows on a line
  // of its own that starts with a tab, so it never reads as a record either.
  std::string line = escapeControls(message.is_string() ? message.get<std::string>() : message.dump());
  const auto stack = logging.value("payload", Json::object()).value("stack", Json("null"));
  if (stack.is_string() && stack.get<std::string>() != "null") line += "\n\t" + escapeControls(stack.get<std::string>());

  writeLine(ordinal, line);
}

void writeConsoleNotice(const std::string& line) {
  if (Side::current().config().consoleLogLevel) writeLine(static_cast<int64_t>(LogLevel::info), escapeControls(line));
}

}  // namespace korvanta

/*
 * Measures one process from two texts that Linux keeps under /proc: its memory rollup and its
 * status line. Each text has a parser that works on a plain string, and the results are joined
 * into megabytes and seconds. If either text cannot be read or parsed, there is no result at all
 * rather than a partial one.
 */
#include "process_usage.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace korvanta::fleet {
namespace {

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

std::optional<Rollup> parseSmapsRollup(const std::string& text) {
  Rollup rollup;
  bool sawRss = false;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name;
    long kb = 0;
    // Lines without a number in second place, such as the heading with the address range, are
    // skipped.
    if (!(fields >> name >> kb)) continue;
    if (name == "Rss:") {
      rollup.rssKb = kb;
      sawRss = true;
    } else if (name == "Private_Clean:" || name == "Private_Dirty:") {
      // Clean and dirty private pages add up: 100 kB and 300 kB give 400.
      rollup.privateKb += kb;
    }
  }
  if (!sawRss) return std::nullopt;
  return rollup;
}

std::optional<long long> parseStatTicks(const std::string& line) {
  // The command name (field 2) is in parentheses and may hold spaces and parentheses itself:
  // the fields are counted from the last ')'.
  const auto close = line.rfind(')');
  // For "7 (a) b) S 1" the count starts after the second parenthesis, so S is field 3.
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // After the name: state (3) ... utime (14), stime (15).
  long long utime = 0;
  long long stime = 0;
  for (int number = 3; number <= 15; ++number) {
    if (!(fields >> field)) return std::nullopt;
    try {
      // stoll throws on text that is no number or is too large, which becomes an empty result.
      if (number == 14) utime = std::stoll(field);
      if (number == 15) stime = std::stoll(field);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return utime + stime;
}

std::optional<ProcessUsage> processUsage(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/";
  const auto rollupText = readFile(folder + "smaps_rollup");
  const auto statText = readFile(folder + "stat");
  if (!rollupText || !statText) return std::nullopt;
  const auto rollup = parseSmapsRollup(*rollupText);
  const auto ticks = parseStatTicks(*statText);
  if (!rollup || !ticks) return std::nullopt;
  // Asked once and kept for later calls. At 100 ticks per second, 250 user and 50 system ticks
  // make 3 seconds.
  static const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  return ProcessUsage{rollup->rssKb / 1024.0, rollup->privateKb / 1024.0,
                      static_cast<double>(*ticks) / static_cast<double>(ticksPerSecond)};
}

}  // namespace korvanta::fleet

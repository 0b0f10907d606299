#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace korvanta::fleet {

// What a process costs, from /proc: resident memory, the part of it no other process shares
// (USS: its private pages), and the processor time it has used.
struct ProcessUsage {
  double rssMb = 0;
  double ussMb = 0;
  double cpuSeconds = 0;
};

// None when the process is gone or its files cannot be read.
std::optional<ProcessUsage> processUsage(pid_t pid);

// The fields of a smaps_rollup text, in kB: "Rss" and the sum of "Private_Clean" and
// "Private_Dirty". None when "Rss" is missing.
struct Rollup {
  long rssKb = 0;
  long privateKb = 0;
};
std::optional<Rollup> parseSmapsRollup(const std::string& text);

// User plus system time in clock ticks from a /proc/PID/stat line; none when malformed.
std::optional<long long> parseStatTicks(const std::string& line);

}  // namespace korvanta::fleet

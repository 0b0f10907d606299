/*
 * Reads process and memory figures from small text files under procRoot_, afresh on each call, and
 * keeps no results between calls. Both residentBytes() and kill() first climb from the given pid
 * through its parents until they meet this process. A file that cannot be read or parsed ends that
 * climb as a refusal.
 */
#include "host/platform/proc_render_processes.h"

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>

namespace korvanta::platform {
namespace {

// Parsing stops at the first non-digit, so "  2048 kB" gives 2048; no digits or an overflow gives
// -1.
int64_t numberAt(const std::string& text, size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  int64_t value = -1;
  const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
  (void)end;
  return error == std::errc() ? value : -1;
}

}  // namespace

ProcRenderProcesses::ProcRenderProcesses(std::string procRoot) : procRoot_(std::move(procRoot)) {}

std::string ProcRenderProcesses::read(const std::string& relative) const {
  std::ifstream in(procRoot_ + "/" + relative, std::ios::binary);
  // A file that cannot be opened yields an empty string, which the parsers turn into -1 or
  // nullopt.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int64_t ProcRenderProcesses::parentOf(const std::string& stat) {
  // "PID (COMM) STATE PPID ..."
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  size_t at = close + 1;
  while (at < stat.size() && stat[at] == ' ') ++at;
  if (at >= stat.size()) return -1;
  // A process already ended (a zombie) holds nothing any more.
  if (stat[at] == 'Z' || stat[at] == 'X') return -1;
  return numberAt(stat, at + 1);
}

std::optional<uint64_t> ProcRenderProcesses::kilobytesField(const std::string& text, const std::string& key) {
  const std::string label = key + ":";
  for (size_t at = text.find(label); at != std::string::npos; at = text.find(label, at + 1)) {
    // The label must begin a line: "Total:" does not match inside "MemTotal:".
    if (at != 0 && text[at - 1] != '\n') continue;
    const int64_t value = numberAt(text, at + label.size());
    if (value < 0) return std::nullopt;
    return static_cast<uint64_t>(value) * 1024;
  }
  return std::nullopt;
}

bool ProcRenderProcesses::isDescendant(int64_t pid) const {
  const int64_t self = getpid();
  // Render processes lie one or two levels below (the engine's zygote between); a bound on the
  // walk keeps a damaged /proc from looping it.
  for (int depth = 0; depth < 16 && pid > 1; ++depth) {
    // The parent replaces pid before the comparison, so this process does not count as its own
    // descendant; -1 ends the loop.
    pid = parentOf(read(std::to_string(pid) + "/stat"));
    if (pid == self) return true;
  }
  return false;
}

std::optional<uint64_t> ProcRenderProcesses::residentBytes(int64_t pid) const {
  if (pid <= 0 || !isDescendant(pid)) return std::nullopt;
  return kilobytesField(read(std::to_string(pid) + "/status"), "VmRSS");
}

bool ProcRenderProcesses::kill(int64_t pid) {
  if (pid <= 0 || !isDescendant(pid)) return false;
  return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

uint64_t ProcRenderProcesses::physicalMemory() const {
  // 0 means the total could not be read.
  return kilobytesField(read("meminfo"), "MemTotal").value_or(0);
}

}  // namespace korvanta::platform

#pragma once

#include <string>

#include "app/platform/web_render_processes.h"

namespace korvanta::platform {

// The render processes read from /proc (VmRSS of /proc/PID/status). A pid counts only while it
// descends from this process, so that a pid taken over by another process is never killed.
class ProcRenderProcesses final : public WebRenderProcesses {
 public:
  explicit ProcRenderProcesses(std::string procRoot = "/proc");

  std::optional<uint64_t> residentBytes(int64_t pid) const override;
  bool kill(int64_t pid) override;
  uint64_t physicalMemory() const override;

  // The parent pid in the text of /proc/PID/stat (-1 when it cannot be read): the command name
  // in parentheses may hold spaces and parentheses itself, so the fields start after the last ')'.
  static int64_t parentOf(const std::string& stat);
  // The value of a "Key:   N kB" line of a /proc status or meminfo text, in bytes.
  static std::optional<uint64_t> kilobytesField(const std::string& text, const std::string& key);

 private:
  bool isDescendant(int64_t pid) const;
  std::string read(const std::string& relative) const;

  const std::string procRoot_;
};

}  // namespace korvanta::platform

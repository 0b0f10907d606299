#pragma once

#include <cstdint>
#include <optional>

namespace korvanta::platform {

// The web engine's render processes of this player as the operating system sees them: the
// player bounds what a page may hold without the engine's help, which bounds only its own heap.
class WebRenderProcesses {
 public:
  virtual ~WebRenderProcesses() = default;
  // The resident memory of process `pid` in bytes; none when it is not running below this
  // process (ended, or never one of its own).
  virtual std::optional<uint64_t> residentBytes(int64_t pid) const = 0;
  // Kills process `pid` at once; false when it is not running below this process.
  virtual bool kill(int64_t pid) = 0;
  // The device's physical memory in bytes (0 when unknown).
  virtual uint64_t physicalMemory() const = 0;
};

}  // namespace korvanta::platform

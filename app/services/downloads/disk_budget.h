#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace korvanta {

// The size of a file system and the bytes on it that we may still use.
struct DiskSpace {
  int64_t total = 0;
  int64_t available = 0;
};

// The free space a download must leave on the content folder's file system, so that a large
// file never fills the disk the system and its logs live on.
class DiskBudget {
 public:
  // Tells the space of the file system holding a folder; none when it cannot be told.
  using Probe = std::function<std::optional<DiskSpace>(const std::string& folder)>;

  static constexpr int64_t kMB = 1024 * 1024;
  static constexpr int64_t kLeastFreeBytes = 200 * kMB;
  static constexpr int64_t kLeastFreePercent = 5;

  // The free space to keep: the larger of 5 % of the file system and 200 MB.
  static int64_t reserve(int64_t total);
  // The file system's figures, from the system.
  static std::optional<DiskSpace> measure(const std::string& folder);
  // True when both folders are on one file system (then a partial download already takes its
  // space where the finished file goes).
  static bool sameFileSystem(const std::string& first, const std::string& second);
  // Why `bytes` more for the file `name` do not fit: "not enough disk space for NAME: need X MB,
  // free Y MB", X counting the reserve; none when they fit.
  static std::optional<std::string> refusal(const std::string& name, int64_t bytes, const DiskSpace& space);
  // True for a text that refusal() made.
  static bool isRefusal(const std::string& text);
};

}  // namespace korvanta

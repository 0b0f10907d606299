#pragma once

#include <filesystem>

#include "utilities/settings_storage/box_store.h"

namespace korvanta {

// The application's support directory, held by this process for its whole life: created as the
// settings store creates its folders, and locked, so that a second player or service on the same
// folder ends at once with a message instead of running without its stored settings. The lock
// goes with the process, and with a restart that replaces it.
class SupportDirectoryLock {
 public:
  // Creates and locks `directory`; fails with a message that names the folder and the cause.
  static SupportDirectoryLock acquire(const std::filesystem::path& directory);

 private:
  explicit SupportDirectoryLock(box_detail::FileHandle handle) : handle_(std::move(handle)) {}

  box_detail::FileHandle handle_;
};

}  // namespace korvanta

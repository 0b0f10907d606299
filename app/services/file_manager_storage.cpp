// Where the content folder lives and which folders the player may empty or delete.
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "runtime/event.h"
#include "services/file_manager.h"
#include "utilities/helpers.h"

namespace korvanta {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStorageKey = "storage_path";

constexpr const char* kMarkerText =
    "This folder holds the content that Korvanta Player downloads. The player deletes files here\n"
    "that no content names, and the whole folder when its storage path changes.\n";

// The setting's value; null when it is unset.
const Json& storageSetting(const Json& settings) {
  static const Json unset;
  const auto found = settings.find(kStorageKey);
  return found == settings.end() ? unset : *found;
}


}  // namespace

std::optional<std::string> FileManager::storageBase(const Json& settings, std::string& refusal) {
  const Json& value = storageSetting(settings);
  if (value.is_null()) return std::string();
  if (!value.is_string()) {
    refusal = "not text";
    return std::nullopt;
  }
  const auto& path = value.get_ref<const std::string&>();
  if (path.empty()) return std::string();
  // A relative path would depend on the working directory; a NUL would cut the path short.
  if (path.find('\0') != std::string::npos) {
    refusal = "not a path";
    return std::nullopt;
  }
  if (!fs::path(path).is_absolute()) {
    refusal = "not an absolute path";
    return std::nullopt;
  }
  return path;
}

bool FileManager::isOwnContentFolder(const std::string& folder) const {
  // The support directory is the player's: its content folder is adopted also without a marker.
  if (!appPath_.empty() && folder == join(appPath_, "contents")) return true;
  std::error_code error;
  return fs::is_regular_file(fs::symlink_status(join(folder, kContentMarker), error));
}

void FileManager::loadDirectories() const {
  // Someone else's folder is never taken over: the player would later delete every file in it
  // that no content names.
  std::error_code error;
  if (fs::is_directory(contentPath_, error) && !isOwnContentFolder(contentPath_) && !fs::is_empty(contentPath_)) {
    throw std::runtime_error(contentPath_ + " holds files but no " + kContentMarker + ": not the player's");
  }
  for (const auto& folder : {contentPath_, join(contentPath_, "image"), join(contentPath_, "video"),
                             join(contentPath_, "web"), tmpPath_}) {
    fs::create_directories(folder);
  }
  const std::string marker = join(contentPath_, kContentMarker);
  if (fs::exists(fs::symlink_status(marker))) return;
  std::ofstream out(marker, std::ios::binary | std::ios::trunc);
  out << kMarkerText;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + marker);
}

std::optional<std::string> FileManager::useStoragePath(const Json& settings) {
  const auto refuse = [&](const std::string& why) {
    const std::string value = storageSetting(settings).dump(-1, ' ', false, Json::error_handler_t::replace);
    Event::log().error("storage_path refused: " + value + " is " + why + "; the content stays in " + contentPath_);
  };
  std::string refusal;
  const auto base = storageBase(settings, refusal);
  if (!base) {
    refuse(refusal);
    return std::nullopt;
  }
  const std::string previousContent = contentPath_;
  const std::string previousTmp = tmpPath_;
  if (!setContentPath(*base)) return std::nullopt;
  try {
    loadDirectories();
  } catch (const std::exception& failure) {
    contentPath_ = previousContent;
    tmpPath_ = previousTmp;
    refuse(std::string("not usable: ") + failure.what());
    return std::nullopt;
  }
  return base->empty() ? appPath_ : *base;
}

bool FileManager::followStoragePath(const Json& settings) {
  std::string refusal;
  const auto base = storageBase(settings, refusal);
  if (!base) return false;  // the worker logs why
  const std::string folder = join(base->empty() ? appPath_ : *base, "contents");
  // The worker has created and marked a folder it took before this side hears of it.
  if (folder == contentPath_ || !isOwnContentFolder(folder)) return false;
  return setContentPath(*base);
}

}  // namespace korvanta

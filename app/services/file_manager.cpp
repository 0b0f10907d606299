/*
 * Derives the player's folders and file paths, and guards which paths may be written to, read as
 * assets or deleted. fromJson() takes the folders from the keys that loadSystemDirectories()
 * fills, and setContentPath() later moves the content and temporary folders together. isSafeName()
 * judges a single path segment, while normalised() and isWithin() judge whole paths.
 * deleteContentFolder() puts its checks in front of deleteFolder(), which has none of its own.
 * Reading, writing and deleting report failures to the log instead of throwing.
 */
#include "services/file_manager.h"

#include <QDir>
#include <QFile>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "runtime/config.h"
#include "utilities/helpers.h"
#include "utilities/map_json_helper.h"

namespace korvanta {

namespace fs = std::filesystem;

namespace {

// Packaged assets live in the core library's resources under this prefix.
constexpr const char* kAssetRoot = ":/korvanta/";

// Absolute, without "." and ".." and with symbolic links of the existing part resolved, so that
// a link or a detour through ".." cannot make an outside path look inside.
std::optional<fs::path> normalised(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::error_code error;
  // The part of the path that does not exist yet is kept as written, so a file can be judged
  // before it is created.
  fs::path result = fs::weakly_canonical(fs::absolute(fs::path(path), error), error);
  if (error) return std::nullopt;
  result = result.lexically_normal();
  // A trailing slash leaves an empty last component. As a root, "/data/contents/" would then not
  // match "/data/contents/web", because isWithin() would compare "" with "web".
  if (result.has_relative_path() && result.filename().empty()) result = result.parent_path();
  return result;
}

// Compares whole components, so "/data/contents2" is not within "/data/contents" although the text
// begins alike. A path is within itself. Both arguments must come from normalised().
bool isWithin(const fs::path& path, const fs::path& root) {
  auto it = path.begin();
  for (const auto& part : root) {
    if (it == path.end() || *it != part) return false;
    ++it;
  }
  return true;
}

}  // namespace

void FileManager::loadSystemDirectories(Json& map) {
  try {
    map["app_path"] = supportDirectory().string();
  } catch (const std::exception&) {
    // The key is set even on failure, because fromJson() reads it with at(), which throws when it
    // is missing.
    map["app_path"] = "";
  }
  const QString tmp = QDir::tempPath();
  if (!tmp.isEmpty()) map["tmp_path"] = tmp.toStdString();
  // No external storage on this platform.
  map["external_storages"] = Json::array();
}

FileManager FileManager::fromJson(const Json& map) {
  FileManager manager;
  manager.appPath_ = map.at("app_path").get<std::string>();
  manager.contentPath_ =
      map.contains("content_path") ? map["content_path"].get<std::string>() : join(manager.appPath_, "contents");
  manager.tmpPath_ = map.contains("tmp_path") ? map["tmp_path"].get<std::string>() : join(manager.appPath_, "tmp");
  return manager;
}

bool FileManager::setContentPath(std::string basePath) {
  if (basePath.empty()) basePath = appPath_;
  std::string contentPath = join(basePath, "contents");
  // Returning here also leaves tmpPath_ alone, so a system temporary folder taken from "tmp_path"
  // stays in use until the content folder really moves.
  if (contentPath == contentPath_) return false;
  contentPath_ = std::move(contentPath);
  tmpPath_ = join(basePath, "tmp");
  return true;
}

std::string FileManager::getSourceDirectory() const { return join(contentPath_, "web"); }

std::string FileManager::getFileFromSavedName(const std::string& type, const std::string& name) const {
  return join(contentPath_, type, name);
}

std::string FileManager::getFileSourceType(const Json& source, const std::string& name) const {
  return getFileFromSavedName(MapExtGetObject::get<std::string>(source, "type", ""), name);
}

std::string FileManager::getFileFromSource(const Json& source) const {
  return getFileSourceType(source, MapExtGetObject::get<std::string>(source, "save_name", ""));
}

std::string FileManager::getExtension(const std::string& path) {
  const auto dot = path.rfind('.');
  return dot == std::string::npos ? path : path.substr(dot + 1);
}

// The dot stays: "clip.mp4" has 8 characters, less 3 for "mp4" leaves "clip.". Without a dot
// getExtension() returns the whole text, and the result is "".
std::string FileManager::getPathExcludeExt(const std::string& path) {
  return path.substr(0, path.size() - getExtension(path).size());
}

bool FileManager::isSafeName(const std::string& name) {
  // Longer names cannot be created (ENAMETOOLONG on common file systems).
  constexpr size_t kMaxNameBytes = 255;
  if (name.empty() || name.size() > kMaxNameBytes || name == "." || name == "..") return false;
  // The explicit length 3 brings the NUL into the set; read as a C string, the literal would end
  // before it.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

bool FileManager::isInsideOwnFolders(const std::string& path) const {
  const auto target = normalised(path);
  if (!target) return false;
  // An empty root is skipped, since normalised() gives nothing for it. tmpPath_ is not a root
  // here, so a temporary folder elsewhere does not count as the player's own.
  for (const auto& root : {appPath_, contentPath_}) {
    const auto base = normalised(root);
    if (base && isWithin(*target, *base)) return true;
  }
  return false;
}

std::string FileManager::readAsset(const std::string& name) {
  const std::string key = "assets/" + name;
  // Only a file directly in the assets folder: a name must not reach other resources.
  if (!isSafeName(name)) {
    Event::log().error("readAsset: " + key, "not an asset name");
    return "";
  }
  QFile file(QString(kAssetRoot) + QString::fromStdString(key));
  if (!file.open(QIODevice::ReadOnly)) {
    Event::log().error("readAsset: " + key, file.errorString().toStdString());
    return "";
  }
  return file.readAll().toStdString();
}

std::string FileManager::write(const std::string& name, const std::string& text, const std::string& folder) const {
  const std::string path = folder.empty() ? name : join(folder, name);
  try {
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) fs::create_directories(parent);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    // Checked after close(), which flushes the buffer: a failed open, write or flush leaves the
    // stream in a failed state, so this one test catches all three.
    if (!out) throw std::runtime_error("cannot write " + path);
  } catch (const std::exception& failure) {
    Event::log().error("Writing file: " + name, failure.what());
  }
  return path;
}

void FileManager::deleteFolder(const std::string& path) {
  std::error_code error;
  fs::remove_all(path, error);
  if (error) Event::log().error("Deleting folder: " + path, error.message());
}

void FileManager::deleteContentFolder(const std::string& folder) const {
  std::error_code error;
  // A missing folder ends the call without a log line. The status is that of a link itself, so a
  // dangling link still counts as present.
  if (!fs::exists(fs::symlink_status(folder, error))) return;
  std::string refusal;
  // A storage path inside the old content folder puts the new one in there.
  const auto target = normalised(folder);
  const auto current = normalised(contentPath_);
  if (!isOwnContentFolder(folder)) {
    // Only a folder in use that lies deeper is refused; the folder in use itself may be deleted,
    // as clearing the downloads does. If the content moves from "/a/contents" to
    // "/a/contents/x/contents", deleting the old folder would take the new one with it. A path
    // that cannot be resolved is refused too.
    refusal = std::string("it holds no ") + kContentMarker + ", so it is not the player's";
  } else if (!target || !current || (*current != *target && isWithin(*current, *target))) {
    refusal = "the content folder in use is inside it";
  }
  if (refusal.empty()) {
    deleteFolder(folder);
  } else {
    Event::log().error("Not deleting " + folder + ": " + refusal);
  }
}

void FileManager::addReserveFile(const std::string& relativePath) {
  DownloadFile reserved;
  reserved.file = relativePath;
  reserveFiles_.push_back(std::move(reserved));
}

}  // namespace korvanta

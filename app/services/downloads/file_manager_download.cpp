// The download engine: brings the content folder in line with a content data map.
#include <QCoroTask>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "services/file_manager.h"
#include "services/downloads/partial_download.h"
#include "runtime/side.h"
#include "utilities/helpers.h"
#include "utilities/http_service/http_service.h"
#include "utilities/map_json_helper.h"

namespace korvanta {

namespace fs = std::filesystem;

namespace {

// For log lines: names come from outside and may hold anything, NUL and broken UTF-8 included.
std::string quoted(const std::string& text) { return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace); }

// The text after the last "/" of an address (all of it without one), query included.
std::string lastSegment(const std::string& address) {
  const auto slash = address.rfind('/');
  return slash == std::string::npos ? address : address.substr(slash + 1);
}

bool holds(const std::vector<DownloadFile>& list, const std::string& url) {
  for (const auto& entry : list) {
    if (entry.url == url) return true;
  }
  return false;
}

// Moves the finished download into place, replacing an earlier file. The temporary folder may
// be on another file system (a tmpfs /tmp), where a rename cannot work: then the file is copied
// beside its target first, so the target still appears in one step. The copy's name is fixed
// rather than derived from the target's, which may already be as long as a name can be.
void moveIntoPlace(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  std::error_code error;
  fs::rename(from, to, error);
  if (!error) return;
  if (error != std::errc::cross_device_link) throw fs::filesystem_error("rename", from, to, error);
  const fs::path staged = to.parent_path() / ".download.part";
  fs::copy_file(from, staged, fs::copy_options::overwrite_existing);
  fs::rename(staged, to);
  fs::remove(from);
}

}  // namespace

std::vector<DownloadFile> FileManager::findDownloadFileFromContent(const Json& data, bool quiet) const {
  std::vector<DownloadFile> list;
  // A name from the content data becomes a path only when it is one plain segment; otherwise
  // the file is left out and the rest goes on.
  const auto target = [&](const std::string& type, const std::string& name,
                          const std::string& address) -> std::optional<std::string> {
    for (const auto& [what, value] : {std::pair{"type", &type}, std::pair{"file name", &name}}) {
      if (!isSafeName(*value)) {
        if (!quiet) Event::log().error("Download of " + quoted(address) + " skipped: unsafe " + what + " " + quoted(*value));
        return std::nullopt;
      }
    }
    return getFileFromSavedName(type, name);
  };
  const auto append = [&](std::string url, std::string file, std::optional<int64_t> contentLength) {
    DownloadFile entry;
    entry.url = std::move(url);
    entry.file = std::move(file);
    entry.contentLength = contentLength;
    list.push_back(std::move(entry));
  };

  for (const auto& content : MapExtGetObject::listView(data, "contents")) {
    if (!content.is_object()) {
      if (!quiet) Event::log().error("Content skipped for downloads: not an object");
      continue;
    }
    if (!content.contains("sections")) continue;
    for (const auto& section : MapExtGetObject::listView(content, "sections")) {
      for (const auto& source : MapExtGetObject::listView(section, "sources")) {
        const auto type = MapExtGetObject::get<std::string>(source, "type", "");
        if (!source.is_object() || !source.contains("url")) continue;
        const auto url = MapExtGetObject::get<std::string>(source, "url", "");

        if (source.contains("asset")) {
          for (const auto& asset : MapExtGetObject::getList(source, "asset")) {
            if (!asset.is_string()) {
              if (!quiet) Event::log().error("Asset skipped: not an address: " + asset.dump(-1, ' ', false, Json::error_handler_t::replace));
              continue;
            }
            const auto address = asset.get<std::string>();
            if (holds(list, address)) continue;
            if (auto file = target(type, lastSegment(address), address)) append(address, *file, std::nullopt);
          }
        }

        if ((type != "image" && type != "video" && type != "audio") || url.empty()) continue;
        if (holds(list, url)) continue;
        if (MapExtGetObject::get<bool>(source, "is_remote", false)) {
          if (auto file = target(type, lastSegment(url), url)) append(url, *file, 0);
        } else {
          const auto saveName = MapExtGetObject::get<std::string>(source, "save_name", "");
          if (auto file = target(type, saveName, url)) {
            append(url, *file, MapExtGetObject::get<std::optional<int64_t>>(source, "size", std::nullopt));
          }
        }
      }
    }
  }
  return list;
}

std::vector<std::string> FileManager::dirFiles(const std::string& folder) {
  std::vector<std::string> files;
  // Links are neither followed nor listed: only what a download put there counts.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_symlink()) continue;
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  return files;
}

std::vector<DownloadFile> FileManager::getFilesFromDirectory(const std::string& folder,
                                                             const std::vector<DownloadFile>& exclude) const {
  std::vector<DownloadFile> files;
  if (!fs::is_directory(folder)) return files;
  for (auto& path : dirFiles(folder)) {
    DownloadFile entry;
    // The listed path starts with the folder as given, so it compares equal, as text, with the
    // paths the naming rules build from the same folder.
    entry.file = std::move(path);
    entry.status = FileStatus::EXISTED;
    entry.downloadedBytes = static_cast<int64_t>(fs::file_size(entry.file));
    if (std::find(exclude.begin(), exclude.end(), entry) == exclude.end()) files.push_back(std::move(entry));
  }
  return files;
}

std::vector<DownloadFile> FileManager::mergeAndFlagStatus(std::vector<DownloadFile> existing,
                                                          std::vector<DownloadFile> wanted) {
  for (auto& entry : existing) {
    const auto match = std::find(wanted.begin(), wanted.end(), entry);
    if (match == wanted.end()) {
      entry.status = FileStatus::DELETE;
      continue;
    }
    entry.contentLength = match->contentLength;
    entry.url = match->url;
    wanted.erase(match);
  }
  for (auto& entry : wanted) existing.push_back(std::move(entry));
  return existing;
}

QCoro::Task<bool> FileManager::fetchContentLength(std::vector<DownloadFile>& list, OnError onError) {
  const auto http = service<HttpService>();
  bool all = true;
  // Every length is asked, so that one missing file does not leave the others unmeasured.
  for (auto& entry : list) {
    if (entry.status != FileStatus::NEW || entry.contentLength) continue;
    auto length = co_await http->getContentLength(
        entry.url.value_or(""), [&entry, &onError](const std::string& error, const std::optional<std::string>& stack) {
          if (onError) onError(entry, error, stack);
        });
    if (length) {
      entry.contentLength = *length;
    } else {
      all = false;
    }
  }
  co_return all;
}

void FileManager::readPartialFiles(std::vector<DownloadFile>& list) const {
  std::vector<std::string> wanted;
  for (auto& entry : list) {
    if (entry.status != FileStatus::NEW) continue;
    const std::string& temp = entry.getTempFile(tmpPath_);
    wanted.push_back(temp);
    if (PartialDownload::resumable(temp, entry.url.value_or(""))) {
      entry.downloadedBytes = static_cast<int64_t>(fs::file_size(temp));
    }
  }
  PartialDownload::discardOthers(tmpPath_, wanted);
}

std::optional<std::string> FileManager::spaceRefusal(const DownloadFile& entry, int64_t partialBytes) const {
  const auto space = diskSpace_ ? diskSpace_(contentPath_) : DiskBudget::measure(contentPath_);
  if (!space) {
    Event::log().warning("Free space of " + contentPath_ + " unknown: " + basename(entry.file) + " is fetched unchecked");
    return std::nullopt;
  }
  // A partial download in the same file system already holds its part of the space.
  const bool heldHere = partialBytes > 0 && DiskBudget::sameFileSystem(tmpPath_, contentPath_);
  const int64_t bytes = entry.contentLength.value_or(0) - (heldHere ? partialBytes : 0);
  return DiskBudget::refusal(basename(entry.file), bytes, *space);
}

int64_t FileManager::getTotalBytesToDownload(const std::vector<DownloadFile>& list) {
  int64_t total = 0;
  for (const auto& entry : list) {
    if (entry.status != FileStatus::DELETE) total += entry.contentLength.value_or(0);
  }
  return total;
}

int64_t FileManager::getDownloadedBytes(const std::vector<DownloadFile>& list) {
  int64_t present = 0;
  for (const auto& entry : list) {
    if (entry.status != FileStatus::DELETE) present += entry.downloadedBytes;
  }
  return present;
}

QCoro::Task<bool> FileManager::downloadFileList(std::vector<DownloadFile>& list, OnProgress onProgress,
                                                OnError onError) {
  co_await fetchContentLength(list, onError);
  readPartialFiles(list);
  const int64_t total = getTotalBytesToDownload(list);
  const auto http = service<HttpService>();

  size_t present = 0;
  size_t flagged = 0;
  // A file that fails does not end the run: the others are still fetched, so that the next
  // run needs only what is missing.
  bool failed = false;
  for (auto& entry : list) {
    if (entry.status == FileStatus::EXISTED || entry.status == FileStatus::COMPLETED) {
      ++present;
      continue;
    }
    if (entry.status == FileStatus::DELETE) {
      ++flagged;
      continue;
    }
    const std::string temp = entry.getTempFile(tmpPath_);
    const std::string url = entry.url.value_or("");
    const std::string name = basename(entry.file);
    // What an earlier run left is continued; readPartialFiles discarded what cannot be.
    DownloadResume resume;
    if (auto validator = PartialDownload::resumable(temp, url)) {
      resume.offset = static_cast<int64_t>(fs::file_size(temp));
      resume.validator = std::move(*validator);
    }
    entry.downloadedBytes = resume.offset;
    // A file that does not fit is not started; nothing is deleted to make room, and the run ends
    // as a failed one.
    if (auto refusal = spaceRefusal(entry, resume.offset)) {
      Event::log().error(*refusal);
      entry.status = FileStatus::FAILED;
      if (onError) onError(entry, *refusal, std::nullopt);
      failed = true;
      continue;
    }
    if (resume.offset > 0) Event::log().info("Continuing " + name + " from byte " + std::to_string(resume.offset));
    resume.onValidator = [temp, url](const std::string& validator) { PartialDownload::note(temp, url, validator); };
    entry.status = FileStatus::DOWNLOADING;
    const bool downloaded = co_await http->download(
        url, temp,
        [&list, &entry, &onProgress, total](int64_t received, int64_t) {
          entry.downloadedBytes = received;
          if (onProgress) onProgress(entry, getDownloadedBytes(list), total);
        },
        [&entry, &onError](const std::string& error, const std::optional<std::string>& stack) {
          if (onError) onError(entry, error, stack);
        },
        std::move(resume));
    if (!downloaded) {
      entry.status = FileStatus::FAILED;
      // The note stays only beside bytes that a later run can continue.
      if (!fs::exists(temp)) PartialDownload::forget(temp);
      Event::log().warning("Downloading " + name + " failed!");
      failed = true;
      continue;
    }
    PartialDownload::forget(temp);
    entry.status = FileStatus::COMPLETED;
    moveIntoPlace(temp, entry.file);
    entry.downloadedBytes = static_cast<int64_t>(fs::file_size(entry.file));
    Event::log().info("Downloaded " + name);
    ++present;
  }
  co_return !failed && present == list.size() - flagged;
}

QCoro::Task<bool> FileManager::downloadContentFiles(const Json& data, OnError onError, OnComplete onComplete) {
  auto wanted = findDownloadFileFromContent(data);
  std::vector<DownloadFile> reserved;
  for (const auto& entry : reserveFiles_) {
    DownloadFile file = entry;
    file.file = join(contentPath_, entry.file);
    reserved.push_back(std::move(file));
  }
  DownloadFile marker;
  marker.file = join(contentPath_, kContentMarker);
  reserved.push_back(std::move(marker));
  auto existing = getFilesFromDirectory(contentPath_, reserved);
  Event::log().info("Downloading " + std::to_string(wanted.size()) + " Files");
  auto list = mergeAndFlagStatus(std::move(existing), std::move(wanted));

  Event(EventType::DOWNLOAD_PROGRESS, int64_t{0}).send();
  int64_t lastPercent = 0;
  const auto percent = [&lastPercent](const DownloadFile&, int64_t present, int64_t total) {
    if (total == 0) return;
    const auto p = static_cast<int64_t>(std::llround(static_cast<double>(present) / static_cast<double>(total) * 100.0));
    if (p == lastPercent || p >= 100) return;
    lastPercent = p;
    Event(EventType::DOWNLOAD_PROGRESS, p).send();
  };
  // -1 ends the progress the indicator shows, also when a file-system error ends the run.
  const auto endProgress = [] { Event(EventType::DOWNLOAD_PROGRESS, int64_t{-1}).send(5000); };
  bool ok = false;
  try {
    ok = co_await downloadFileList(list, percent, std::move(onError));
    if (ok) {
      Event(EventType::DOWNLOAD_PROGRESS, int64_t{100}).send();
      if (onComplete) onComplete(list);
      // Files that no content names go only from a folder of the player's own.
      const bool own = isOwnContentFolder(contentPath_);
      bool kept = false;
      for (const auto& entry : list) {
        if (entry.status != FileStatus::DELETE) continue;
        if (!own) {
          kept = true;
          continue;
        }
        std::error_code error;
        fs::remove(entry.file, error);
        if (error) Event::log().error("Deleting " + entry.file, error.message());
      }
      if (kept) {
        Event::log().error("Not cleaning " + contentPath_ + ": it holds no " + kContentMarker + ": not the player's");
      }
    }
  } catch (...) {
    endProgress();
    throw;
  }
  endProgress();
  co_return ok;
}

}  // namespace korvanta

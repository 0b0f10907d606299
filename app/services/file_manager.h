#pragma once

#include <QCoroTask>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "services/downloads/disk_budget.h"
#include "services/downloads/download_file.h"
#include "runtime/event.h"

namespace korvanta {

// The player's folders on disk and the rules by which a source record maps to a file. Each
// side has its own instance; both compute the same paths from the same inputs. The service
// worker's instance also downloads into the content folder (the download engine).
class FileManager {
 public:
  using OnError = std::function<void(const DownloadFile& file, const std::string& error,
                                     const std::optional<std::string>& stackTrace)>;
  using OnComplete = std::function<void(std::vector<DownloadFile>& list)>;
  using OnProgress = std::function<void(const DownloadFile& file, int64_t present, int64_t total)>;

  // Fills "app_path" ("" when unknown), "tmp_path" (absent when unknown) and
  // "external_storages" (empty here).
  static void loadSystemDirectories(Json& map);
  static FileManager fromJson(const Json& map);

  const std::string& appPath() const { return appPath_; }
  const std::string& contentPath() const { return contentPath_; }
  const std::string& tmpPath() const { return tmpPath_; }
  const std::vector<DownloadFile>& reserveFiles() const { return reserveFiles_; }

  // basePath/contents (appPath when basePath is empty); true when the content path changed,
  // and then tmpPath becomes basePath/tmp.
  bool setContentPath(std::string basePath);
  // Creates contentPath, its image, video and web folders, and tmpPath, and marks contentPath
  // as the player's. Fails with the error of a folder that cannot be created, and, creating
  // nothing, when contentPath already holds files but is not the player's.
  void loadDirectories() const;

  // The file that marks a folder as a content folder of the player: only such a folder is ever
  // emptied or deleted by it.
  static constexpr const char* kContentMarker = ".korvanta-player-contents";
  // True when `folder` carries the marker, or is the content folder inside the support
  // directory (the player's also when it was made before folders were marked).
  bool isOwnContentFolder(const std::string& folder) const;
  // Deletes a content folder with everything in it, when it is the player's; otherwise logs an
  // error and leaves it.
  void deleteContentFolder(const std::string& folder) const;

  // Service worker: makes the folder that the setting "storage_path" of `settings` names the
  // base of the content folder, creating and marking its folders. The new base folder when the
  // content path moved; nothing when it stays, and then, with an error line, when the setting
  // is not an absolute path or its folder cannot be created or belongs to someone else.
  std::optional<std::string> useStoragePath(const Json& settings);
  // UI side: follows the worker, which decides first: moves only to a content folder that the
  // worker has taken (the default one or a marked one). True when the content path moved.
  bool followStoragePath(const Json& settings);

  std::string getSourceDirectory() const;  // contentPath/web
  std::string getFileFromSavedName(const std::string& type, const std::string& name) const;
  std::string getFileSourceType(const Json& source, const std::string& name) const;
  std::string getFileFromSource(const Json& source) const;
  static std::string getExtension(const std::string& path);
  static std::string getPathExcludeExt(const std::string& path);

  // True when `name` may stand as one path segment: not empty, ".", "..", nor longer than 255
  // bytes, and without a separator or NUL.
  static bool isSafeName(const std::string& name);
  // True when `path` lies inside the support directory or the content folder.
  bool isInsideOwnFolders(const std::string& path) const;

  // The text of the packaged asset "assets/<name>"; "" and an error log when there is none.
  static std::string readAsset(const std::string& name);
  // Writes `text` to folder/name (name alone when folder is empty), creating the folder; logs
  // a failure and returns the path either way.
  std::string write(const std::string& name, const std::string& text, const std::string& folder) const;
  // Deletes a folder with everything in it; a missing folder is no error.
  static void deleteFolder(const std::string& path);

  // Download engine. True when every wanted file of `data` is present. `data` is read before
  // the first wait (tasks start at once), so a large document is not copied for the run.
  QCoro::Task<bool> downloadContentFiles(const Json& data, OnError onError, OnComplete onComplete);
  // The files that `data` wants; one that cannot be named safely is left out, with an error line
  // unless `quiet` (a report that reads the list again says nothing new).
  std::vector<DownloadFile> findDownloadFileFromContent(const Json& data, bool quiet = false) const;
  std::vector<DownloadFile> getFilesFromDirectory(const std::string& folder,
                                                  const std::vector<DownloadFile>& exclude) const;
  static std::vector<std::string> dirFiles(const std::string& folder);
  static std::vector<DownloadFile> mergeAndFlagStatus(std::vector<DownloadFile> existing,
                                                      std::vector<DownloadFile> wanted);
  QCoro::Task<bool> fetchContentLength(std::vector<DownloadFile>& list, OnError onError);
  // Discards the temporary file of each entry to fetch unless a later transfer can continue it;
  // a kept one counts as the entry's bytes present.
  void readPartialFiles(std::vector<DownloadFile>& list) const;
  static int64_t getTotalBytesToDownload(const std::vector<DownloadFile>& list);
  static int64_t getDownloadedBytes(const std::vector<DownloadFile>& list);
  QCoro::Task<bool> downloadFileList(std::vector<DownloadFile>& list, OnProgress onProgress, OnError onError);
  void addReserveFile(const std::string& relativePath);
  // Where the free space of the content folder's file system comes from (the system's figures
  // unless set; tests give their own).
  void setDiskSpaceProbe(DiskBudget::Probe probe) { diskSpace_ = std::move(probe); }

 private:
  // Why the download of `entry` may not start: its bytes still to come would leave the content
  // folder's file system with less than its reserve free. None when it may.
  std::optional<std::string> spaceRefusal(const DownloadFile& entry, int64_t partialBytes) const;

  // The base folder the setting "storage_path" of `settings` names ("" for the support
  // directory); nothing, with the reason in `refusal`, for a value that is not text, not an
  // absolute path, or holds a NUL.
  static std::optional<std::string> storageBase(const Json& settings, std::string& refusal);

  std::string appPath_;
  std::string contentPath_;
  std::string tmpPath_;
  std::vector<DownloadFile> reserveFiles_;
  DiskBudget::Probe diskSpace_;
};

}  // namespace korvanta

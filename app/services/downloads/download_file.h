#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvanta {

// Where one wanted or found file stands within a download run.
enum class FileStatus { NEW, DOWNLOADING, FAILED, COMPLETED, EXISTED, DELETE };

// The outcome of the download controller's check of a URL list.
enum class ContentDownloadStatus { IDLE, SAME_VERSION_RUNNING, DIFFERENT_VERSION_RUNNING, DOWNLOAD_REQUIRED, READY };

// "FileStatus.NEW", "ContentDownloadStatus.READY", ...
std::string toString(FileStatus status);
std::string toString(ContentDownloadStatus status);

// One file of a download run: a file on disk, a file to fetch, or a reserved file.
struct DownloadFile {
  std::optional<std::string> url;  // none for files found on disk and reserved files
  std::string file;                // path of the target in the content folder
  std::optional<std::string> tempFile;
  std::optional<int64_t> contentLength;
  int64_t downloadedBytes = 0;
  FileStatus status = FileStatus::NEW;

  // The temporary file beside nothing else: `tmpPath`/(base name of file), fixed on first use.
  const std::string& getTempFile(const std::string& tmpPath);
  // {"file": path, "status": name}, for logs.
  std::string toString() const;

  // Identity is the target path alone.
  bool operator==(const DownloadFile& other) const { return file == other.file; }
};

}  // namespace korvanta

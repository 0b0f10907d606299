#include "services/downloads/download_file.h"

#include <array>

#include "runtime/event.h"
#include "utilities/helpers.h"

namespace korvanta {

namespace {

// In the order of the enumerations.
constexpr std::array<const char*, 6> kFileStatusNames{"NEW", "DOWNLOADING", "FAILED", "COMPLETED", "EXISTED", "DELETE"};
constexpr std::array<const char*, 5> kContentDownloadStatusNames{"IDLE", "SAME_VERSION_RUNNING",
                                                                 "DIFFERENT_VERSION_RUNNING", "DOWNLOAD_REQUIRED", "READY"};

const char* nameOf(FileStatus status) { return kFileStatusNames.at(static_cast<size_t>(status)); }
const char* nameOf(ContentDownloadStatus status) {
  return kContentDownloadStatusNames.at(static_cast<size_t>(status));
}

}  // namespace

std::string toString(FileStatus status) { return std::string("FileStatus.") + nameOf(status); }

std::string toString(ContentDownloadStatus status) {
  return std::string("ContentDownloadStatus.") + nameOf(status);
}

const std::string& DownloadFile::getTempFile(const std::string& tmpPath) {
  if (!tempFile) tempFile = join(tmpPath, basename(file));
  return *tempFile;
}

std::string DownloadFile::toString() const {
  const Json map{{"file", file}, {"status", nameOf(status)}};
  // File names come from outside; a byte sequence that is not UTF-8 must not make logging throw.
  return map.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace korvanta

// The "downloads" record: where the assigned content stands, read from the stored list and the
// content folder rather than from the last run, so that it holds after a restart too.
#include <filesystem>
#include <system_error>

#include "services/content_manager.h"
#include "services/downloads/download_retry.h"
#include "services/file_manager.h"
#include "runtime/side.h"
#include "utilities/helpers.h"

namespace korvanta {

namespace fs = std::filesystem;

// Both awaits come first; from there to the answer nothing suspends, so the run flags, retry state
// and last failure read below all belong to one moment.
QCoro::Task<Json> ContentManager::downloadsInfo() {
  const Json stored = co_await getUrls();
  const std::string status = co_await storedText("status");

  int64_t documentsPresent = 0;
  // Adds 1 or 0 per entry; an entry that is not an object counts as wanted but never as present.
  for (const auto& entry : stored) documentsPresent += entry.is_object() && entry.contains("data");
  // Files are known only from documents already stored, so while a document is missing its files
  // are absent from the wanted totals.
  const auto wanted = service<FileManager>()->findDownloadFileFromContent(mergeDocuments(stored), true);

  int64_t filesPresent = 0;
  int64_t bytesWanted = 0;
  int64_t bytesPresent = 0;
  Json missing = Json::array();
  for (const auto& file : wanted) {
    // With an error code, a path that cannot be examined yields false instead of an exception that
    // would lose the whole answer.
    std::error_code error;
    const bool present = fs::is_regular_file(file.file, error);
    const auto size = present ? static_cast<int64_t>(fs::file_size(file.file, error)) : int64_t{0};
    // With 1000 announced and 400 on disk, wanted grows by 1000 and present by 400.
    const int64_t length = file.contentLength.value_or(0);
    // A remote file has no announced size: what is on disk counts.
    bytesWanted += length > 0 ? length : size;
    if (present) {
      ++filesPresent;
      bytesPresent += size;
    } else {
      missing.push_back(basename(file.file));
    }
  }

  const auto documentsWanted = static_cast<int64_t>(stored.is_array() ? stored.size() : 0);
  // An empty list passes both count checks (0 == 0), so the flag, failed runs and stored status
  // then decide alone.
  const bool ready = !isDownloading_ && retry_->failedRuns() == 0 && status != "loading" &&
                     documentsPresent == documentsWanted && filesPresent == static_cast<int64_t>(wanted.size());
  // Without a due time, both retry fields are null.
  const auto due = retry_->dueWallMs();
  co_return Json{{"state", ready ? "ready" : "loading"},
                 {"downloading", isDownloading_},
                 {"documents_wanted", documentsWanted},
                 {"documents_present", documentsPresent},
                 {"files_wanted", static_cast<int64_t>(wanted.size())},
                 {"files_present", filesPresent},
                 {"bytes_wanted", bytesWanted},
                 {"bytes_present", bytesPresent},
                 {"missing", std::move(missing)},
                 {"failed_runs", retry_->failedRuns()},
                 {"last_failure", lastFailure_ ? lastFailure_->toJson() : Json()},
                 {"next_retry", due ? Json(isoUtc(*due)) : Json()},
                 {"retry_step_ms", due ? Json(retry_->stepMs()) : Json()}};
}

}  // namespace korvanta

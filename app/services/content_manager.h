#pragma once

#include <QCoroTask>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "services/downloads/download_failure.h"
#include "services/downloads/download_file.h"
#include "runtime/event.h"
#include "utilities/map_json_helper.h"

namespace korvanta {

class DownloadRetry;
class DownloadRunGate;

// The content the player shows: the stored content data (payload), the merge of content
// documents with the device schedules, and the download runs that bring documents and media
// in. The service worker has one instance; the static operations also serve the UI side.
class ContentManager {
 public:
  static constexpr const char* kBox = "content";

  ContentManager();
  ~ContentManager();
  ContentManager(const ContentManager&) = delete;
  ContentManager& operator=(const ContentManager&) = delete;

  // --- Content data ---------------------------------------------------------------------
  // Appends base's "contents" and "schedules" to incoming's, drops later duplicate ids, and
  // returns incoming (changed in place); incoming's other keys stay, base's are dropped.
  static Json& combineSchedule(const Json& base, Json& incoming);
  // The same with base's elements moved rather than copied.
  static Json& combineSchedule(Json&& base, Json& incoming);
  // The "data" of every entry that has one, merged in list order (later documents first).
  static Json mergeDocuments(const Json& urlEntries);
  static bool compareContents(const Json& a, const Json& b);
  static bool compareEqualUrl(const std::string& a, const std::string& b);
  // True when `incoming` brings no new version of a stored document.
  static bool checkChanges(const Json& incoming, const Json& stored);
  template <class T>
  static T setting(const Json& content, std::string_view key, T defaultValue) {
    return MapExtGetObject::get<T>(MapExtGetObject::getMap(content, "setting"), key, std::move(defaultValue));
  }
  // Sends NOTIFICATION_STATUS with the status the contents ask for (2 s later when initial).
  static void notifyContentStatus(const Json& contents, bool initial = false);

  QCoro::Task<Json> loadContentData();
  // The data is encoded before the first wait, so the caller may change it once the call returns.
  QCoro::Task<> saveContentData(const Json& data);
  // `data` (or the merge of the stored documents) with the device schedules after its own;
  // stored as the payload without waiting for the write.
  QCoro::Task<Json> saveWithDeviceSchedule(std::optional<Json> data = std::nullopt);
  QCoro::Task<> clearContent();

  // --- Downloads ------------------------------------------------------------------------
  QCoro::Task<> startFileDownloadThread(Json newUrls);
  QCoro::Task<ContentDownloadStatus> checkFileDownloadStatus(Json newUrls);
  // One run over the working list; returns when the run has ended.
  QCoro::Task<> startFileDownloading(Json list);
  void stopFileDownloadThread();
  QCoro::Task<> resumeDownloading(std::optional<std::string> status = std::nullopt);
  QCoro::Task<> checkLastStatusAndResume();
  // The document at `url`: a map, or none when it could not be fetched.
  QCoro::Task<std::optional<Json>> downloadContentFile(std::string url);
  QCoro::Task<Json> mergeNewUrls(Json newUrls);
  QCoro::Task<Json> getUrls();
  // Encoded before the first wait, as saveContentData.
  QCoro::Task<> saveUrls(const Json& list);
  QCoro::Task<> resetDownloadedUrls();
  QCoro::Task<> updateReadyStatus();
  QCoro::Task<> updateLoadingStatus();

  bool isDownloading() const { return isDownloading_; }
  int64_t retryCount() const { return retryCount_; }
  // When a failed run is tried again; a completed run or a new list resets it.
  DownloadRetry& retry() { return *retry_; }
  // The last file or document that a run missed, and why (kept after a later success).
  const std::optional<DownloadFailure>& lastFailure() const { return lastFailure_; }
  // The DEVICE_INFO "downloads" answer: where the content stands ("state" "ready" or "loading"),
  // its documents, files and bytes wanted and present, the names of the missing files, the
  // failed runs in a row, the last failure and the time of the next try.
  QCoro::Task<Json> downloadsInfo();
  // The working list without its documents (see checkFileDownloadStatus).
  const std::optional<Json>& urls() const { return urls_; }

 private:
  // How a run ended: a stopped or superseded run is no failure and is not tried again.
  enum class RunEnd { Completed, Failed, Stopped };
  QCoro::Task<RunEnd> runDownload(uint64_t generation, Json list);
  // Arms the next try after a failed run, with one line saying when.
  void retryLater();
  void noteFailure(const std::string& file, const std::string& url, const std::string& error);
  QCoro::Task<std::string> storedText(const char* key);
  bool superseded(uint64_t generation) const { return generation != generation_; }

  std::optional<Json> urls_;
  bool isDownloading_ = false;
  int64_t retryCount_ = 0;
  // Runs are numbered; only the newest may end the downloading state or cancel requests.
  uint64_t generation_ = 0;
  bool checking_ = false;
  bool runActive_ = false;
  std::unique_ptr<DownloadRunGate> gate_;
  std::unique_ptr<DownloadRetry> retry_;
  std::optional<DownloadFailure> lastFailure_;
};

}  // namespace korvanta

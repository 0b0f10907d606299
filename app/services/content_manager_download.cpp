#include <stdexcept>

#include "services/content_manager.h"

#include <vector>

#include "services/device.h"
#include "services/downloads/download_retry.h"
#include "services/downloads/download_run_gate.h"
#include "services/file_manager.h"
#include "runtime/side.h"
#include "runtime/task.h"
#include "utilities/helpers.h"
#include "utilities/http_service/http_service.h"
#include "utilities/json_text.h"
#include "utilities/settings_storage/settings_storage.h"

namespace korvanta {

namespace {

bool allLoaded(const Json& entries) {
  for (const auto& entry : entries) {
    if (!MapExtGetObject::get<bool>(entry, "loaded", false)) return false;
  }
  return true;
}

void setLoaded(Json& entries, bool loaded) {
  for (auto& entry : entries) {
    if (entry.is_object()) entry["loaded"] = loaded;
  }
}

// The document less its excluded top-level keys.
Json withoutExcludes(Json document, const Json& excludes) {
  for (const auto& key : excludes) {
    if (key.is_string()) document.erase(key.get<std::string>());
  }
  return document;
}

// The list without its entries' documents. The working list keeps only what the checks compare
// (addresses, versions and marks): a run takes its documents from the stored list or fetches
// them, so holding them here as well would only double the memory of a large document.
Json withoutDocuments(const Json& list) {
  if (!list.is_array()) return list;
  Json copy = Json::array();
  for (const auto& entry : list) {
    if (!entry.is_object()) {
      copy.push_back(entry);
      continue;
    }
    Json slim = Json::object();
    for (auto it = entry.begin(); it != entry.end(); ++it) {
      if (it.key() != "data") slim[it.key()] = *it;
    }
    copy.push_back(std::move(slim));
  }
  return copy;
}

// Keeps the companions of videos that were on disk (the thumbnail NAME.png beside NAME.mp4).
void keepVideoCompanions(std::vector<DownloadFile>& list) {
  std::vector<std::string> videos;
  for (const auto& entry : list) {
    const auto& path = entry.file;
    if (entry.status == FileStatus::EXISTED && path.size() >= 3 && path.compare(path.size() - 3, 3, "mp4") == 0) {
      videos.push_back(FileManager::getPathExcludeExt(path));
    }
  }
  for (auto& entry : list) {
    if (entry.status != FileStatus::DELETE) continue;
    const auto stem = FileManager::getPathExcludeExt(entry.file);
    for (const auto& video : videos) {
      if (video == stem) entry.status = FileStatus::EXISTED;
    }
  }
}

// Releases the download check when the scope ends, also on a failure.
struct CheckRelease {
  bool& checking;
  DownloadRunGate& gate;
  bool released = false;
  void operator()() {
    if (released) return;
    released = true;
    checking = false;
    gate.release();
  }
  ~CheckRelease() { (*this)(); }
};

}  // namespace

QCoro::Task<> ContentManager::startFileDownloadThread(Json newUrls) {
  // One check at a time: two checks close together must not both decide to start a run.
  while (checking_) co_await gate_->wait();
  checking_ = true;
  CheckRelease release{checking_, *gate_};

  const auto status = co_await checkFileDownloadStatus(newUrls);
  switch (status) {
    case ContentDownloadStatus::IDLE:
      co_return;
    case ContentDownloadStatus::SAME_VERSION_RUNNING:
      spawn(updateReadyStatus());
      co_return;
    case ContentDownloadStatus::DIFFERENT_VERSION_RUNNING: {
      spawn(updateLoadingStatus());
      stopFileDownloadThread();
      // The new run takes the new list, so that the version that superseded the run is fetched.
      retryCount_ = 0;
      retry_->reset();
      urls_ = co_await mergeNewUrls(std::move(newUrls));
      break;
    }
    case ContentDownloadStatus::DOWNLOAD_REQUIRED:
      spawn(updateLoadingStatus());
      break;
    case ContentDownloadStatus::READY: {
      spawn(updateReadyStatus());
      Json data = co_await loadContentData();
      Event(EventType::CONTENT_SCHEDULE, std::move(data)).send();
      co_return;
    }
  }
  // The run marks itself downloading before its first wait; only then may another check run.
  // It takes the documents; the checks meanwhile compare only addresses, versions and marks.
  Json list = std::move(*urls_);
  urls_ = withoutDocuments(list);
  auto run = startFileDownloading(std::move(list));
  release();
  co_await std::move(run);
}

QCoro::Task<ContentDownloadStatus> ContentManager::checkFileDownloadStatus(Json newUrls) {
  if (!urls_) {
    const Json stored = co_await getUrls();
    urls_ = withoutDocuments(stored);
  }
  const bool same = checkChanges(newUrls, *urls_);
  if (isDownloading_) {
    co_return same ? ContentDownloadStatus::SAME_VERSION_RUNNING : ContentDownloadStatus::DIFFERENT_VERSION_RUNNING;
  }
  if (!newUrls.is_array() || newUrls.empty()) co_return ContentDownloadStatus::IDLE;

  Json merged = co_await mergeNewUrls(std::move(newUrls));
  if (allLoaded(merged) && urls_->size() == merged.size()) co_return ContentDownloadStatus::READY;
  if (!same) {
    retryCount_ = 0;
    retry_->reset();
  }
  urls_ = std::move(merged);
  co_return ContentDownloadStatus::DOWNLOAD_REQUIRED;
}

QCoro::Task<> ContentManager::startFileDownloading(Json list) {
  const uint64_t generation = ++generation_;
  isDownloading_ = true;
  // A stopped run may still be winding down; its requests stay cancelled until it has ended.
  while (runActive_) co_await gate_->wait();
  if (superseded(generation)) co_return;

  runActive_ = true;
  // This run takes the place of an armed try; it arms the next one if it fails.
  retry_->cancel();
  RunEnd end = RunEnd::Failed;
  std::string escaped;
  try {
    end = co_await runDownload(generation, std::move(list));
  } catch (const std::exception& error) {
    escaped = error.what();
    Event::log().error("Download run failed", error.what());
  }
  if (!escaped.empty() && !superseded(generation)) {
    stopFileDownloadThread();
    spawn(updateLoadingStatus());
    noteFailure("", "", escaped);
  }
  if (end == RunEnd::Completed) {
    retry_->reset();
  } else if (end == RunEnd::Failed && !superseded(generation)) {
    retryLater();
  }
  runActive_ = false;
  gate_->release();
}

void ContentManager::noteFailure(const std::string& file, const std::string& url, const std::string& error) {
  lastFailure_ = DownloadFailure::of(file, url, error, Side::current().clock().wallNowMs());
}

void ContentManager::retryLater() {
  const int64_t wait = retry_->failed();
  Event::log().warning("Next download try in " + std::to_string((wait + 999) / 1000) + " s (failed runs in a row: " +
                       std::to_string(retry_->failedRuns()) + ")");
}

QCoro::Task<ContentManager::RunEnd> ContentManager::runDownload(uint64_t generation, Json list) {
  service<HttpService>()->resume();
  Event::log().debug("start Download Thread");
  if (!list.is_array()) list = Json::array();

  Json merged = Json::object();
  for (auto& entry : list) {
    if (entry.is_object() && entry.contains("data")) {
      Event::log().debug("schedule data already saved");
    } else {
      const auto url = MapExtGetObject::get<std::string>(entry, "url", "");
      auto fetched = co_await downloadContentFile(url);
      if (superseded(generation)) co_return RunEnd::Stopped;
      if (!fetched) {
        const bool stopped = !isDownloading_;
        stopFileDownloadThread();
        Event::log().warning("content data fail to download: " + url);
        if (stopped) co_return RunEnd::Stopped;
        noteFailure(url, url, "the content document could not be fetched");
        co_return RunEnd::Failed;
      }
      const Json& excludes = MapExtGetObject::listView(entry, "excludes");
      Json document = excludes.empty() ? std::move(*fetched) : withoutExcludes(std::move(*fetched), excludes);
      if (!entry.is_object()) entry = Json::object();
      entry["data"] = std::move(document);
      urls_ = withoutDocuments(list);
      spawn(saveUrls(list));
    }
    // The list keeps each document as it came; the merge is built from copies.
    Json copy = MapExtGetObject::cloneMap(MapExtGetObject::mapView(entry, "data"));
    combineSchedule(std::move(merged), copy);
    merged = std::move(copy);
  }

  auto fileManager = service<FileManager>();
  const bool ok = co_await fileManager->downloadContentFiles(
      merged,
      [this](const DownloadFile& file, const std::string& error, const std::optional<std::string>&) {
        Event::log().warning("retryCount: " + std::to_string(retryCount_) + ", " + file.url.value_or("") + ": " +
                             error);
        ++retryCount_;
        noteFailure(basename(file.file), file.url.value_or(""), error);
      },
      keepVideoCompanions);
  if (superseded(generation)) co_return RunEnd::Stopped;
  // Stopped from outside (the network went, the downloads were cleared): not a failed run.
  const bool stopped = !isDownloading_;
  stopFileDownloadThread();

  if (!ok) {
    Event::log().warning("Download is not completed!");
    co_return stopped ? RunEnd::Stopped : RunEnd::Failed;
  }
  setLoaded(list, true);
  spawn(saveUrls(list));
  urls_ = withoutDocuments(list);
  list = nullptr;  // its documents are stored, and the merge holds what is shown
  merged = co_await saveWithDeviceSchedule(std::move(merged));
  spawn(updateReadyStatus());
  Event(EventType::CONTENT_SCHEDULE, std::move(merged)).send();
  Event::log().debug("Download Thread: Completed");
  co_return RunEnd::Completed;
}

void ContentManager::stopFileDownloadThread() {
  isDownloading_ = false;
  Event(EventType::DOWNLOAD_INTERRUPTED).send();
  if (auto http = Side::current().locator().find<HttpService>()) http->cancel();
}

QCoro::Task<> ContentManager::resumeDownloading(std::optional<std::string> status) {
  // A failed run's try is already armed: a check-in that brings nothing new does not add its own
  // cadence of requests for a file that is missing.
  if (retry_->armed()) co_return;
  if (!status) status = co_await storedText("status");
  if (*status == "loading") {
    Event(EventType::CONTENT_DOWNLOAD).send(10000);
  } else if (status->empty() && !MapExtGetObject::getList(service<Device>()->combinedSettings(), "urls").empty()) {
    Event(EventType::CONTENT_DOWNLOAD).send(10000);
  }
}

QCoro::Task<> ContentManager::checkLastStatusAndResume() {
  const std::string status = co_await storedText("status");
  const std::string payload = co_await storedText("payload");
  if (payload.empty()) {
    // Nothing to show yet: forget the URL list in memory so that the next check-in brings it
    // in as a change.
    service<Device>()->setCombinedSetting("urls", Json::array());
    Event(EventType::CHECK_IN).send(500);
    co_return;
  }
  Json data = parseJson(payload, false);
  if (!data.is_object()) {
    Event::log().error("stored content payload is not a JSON object; it is not replayed");
  } else if (!data.empty()) {
    MapExtGetObject::put(data, "initial", true);
    Event(EventType::CONTENT_SCHEDULE, std::move(data)).send();
  }
  spawn(resumeDownloading(status));
}

QCoro::Task<std::optional<Json>> ContentManager::downloadContentFile(std::string url) {
  auto body = co_await service<HttpService>()->get(url);
  if (!body || body->is_null()) co_return std::nullopt;
  Json document = std::move(*body);
  if (document.is_string()) {
    const std::string text = document.get<std::string>();
    // Text that is not JSON at all fails the run; the controller ends it as a failed run.
    try {
      document = parseJson(text);
    } catch (const Json::parse_error& error) {
      throw std::runtime_error("content document " + url + " is not JSON: " + error.what());
    }
    if (document.is_null()) co_return std::nullopt;
  }
  if (!document.is_object()) {
    Event::log().error("schedule json error", "a content document must be a JSON object: " + url);
    co_return Json::object();
  }
  co_return document;
}

QCoro::Task<Json> ContentManager::mergeNewUrls(Json newUrls) {
  if (!newUrls.is_array() || newUrls.empty()) {
    Json stored = co_await getUrls();
    co_return stored;
  }
  Json stored = co_await getUrls();
  // The stored list is read for this merge alone: a document is taken from it rather than
  // copied, and copied only for a second entry of the same address.
  std::vector<const Json*> takenBy(stored.size(), nullptr);
  for (auto& entry : newUrls) {
    if (!entry.is_object()) entry = Json::object();
    entry["loaded"] = false;
    const auto url = MapExtGetObject::get<std::string>(entry, "url", "");
    for (size_t i = 0; i < stored.size(); ++i) {
      Json& known = stored[i];
      if (!compareEqualUrl(MapExtGetObject::get<std::string>(known, "url", ""), url)) continue;
      if (MapExtGetObject::get<std::string>(entry, "ver", "") == MapExtGetObject::get<std::string>(known, "ver", "") &&
          known.is_object() && known.contains("data")) {
        if (takenBy[i]) {
          entry["data"] = takenBy[i]->at("data");
        } else {
          const Json& data = MapExtGetObject::mapView(known, "data");
          entry["data"] = &data == &known["data"] ? std::move(known["data"]) : data;
          takenBy[i] = &entry;
        }
        if (MapExtGetObject::get<bool>(known, "loaded", false)) entry["loaded"] = true;
      }
      break;
    }
  }
  co_return newUrls;
}

QCoro::Task<Json> ContentManager::getUrls() {
  try {
    Json list = co_await service<SettingsStorageService>()->getList(Json::array());
    co_return list;
  } catch (const std::exception& error) {
    Event::log().warning(std::string("download list cannot be read: ") + error.what());
  }
  co_return Json::array();
}

QCoro::Task<> ContentManager::saveUrls(const Json& list) {
  co_await service<SettingsStorageService>()->saveList(list);  // encoded before the first wait
}

QCoro::Task<> ContentManager::resetDownloadedUrls() {
  Json list = co_await getUrls();
  setLoaded(list, false);
  co_await saveUrls(std::move(list));
}

QCoro::Task<> ContentManager::updateReadyStatus() {
  co_await service<SettingsStorageService>()->save(kBox, "status", "ready");
}

QCoro::Task<> ContentManager::updateLoadingStatus() {
  co_await service<SettingsStorageService>()->save(kBox, "status", "loading");
}

QCoro::Task<std::string> ContentManager::storedText(const char* key) {
  try {
    std::string text = co_await service<SettingsStorageService>()->get(kBox, key);
    co_return text;
  } catch (const std::exception& error) {
    Event::log().warning(std::string("content store cannot be read: ") + error.what());
  }
  co_return std::string();
}

}  // namespace korvanta

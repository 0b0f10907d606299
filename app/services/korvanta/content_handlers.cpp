/*
 * Reacts to changed settings, schedules, connection changes and clear requests by handing the work
 * to the content manager, scheduler, device and file manager. Handlers pass results on as events:
 * a changed schedule, address list or storage path sends CONTENT_DOWNLOAD, and a schedule check
 * sends CONTENT_READY. Longer work is either awaited, where a later step depends on it, or
 * spawned, so that the handler returns without its result. The handlers keep no state of their
 * own; they share the services they look up.
 */
#include "services/korvanta/content_handlers.h"

#include <filesystem>

#include "services/content_manager.h"
#include "services/content_scheduler.h"
#include "services/device.h"
#include "services/file_manager.h"
#include "runtime/side.h"
#include "runtime/task.h"
#include "utilities/helpers.h"
#include "utilities/http_service/connection_status_singleton.h"

namespace korvanta::content_handlers {

namespace {

constexpr const char* kScript = "korvanta.js";

// Asks the UI side to copy the packaged script for local web pages into the web folder.
void sendMoveAsset(const FileManager& files) {
  Event(EventType::MOVE_ASSET, Json{{"filename", kScript}, {"path", files.getSourceDirectory()}}).send();
}

Json deviceUrls() {
  return ListExtGetIndex::cloneList(MapExtGetObject::listView(service<Device>()->combinedSettings(), "urls"));
}

}  // namespace

bool changed(const Json& object, const char* key, JsonKind kind, const Json& defaultValue) {
  return Device::hasChange(object, key, kind, defaultValue);
}

QCoro::Task<> onDeviceChanged(const Json& object) {
  const bool schedules = changed(object, "schedules", JsonKind::list, Json::array());
  // Awaited, so that the status update and the download event below do not start before the save
  // has finished.
  if (schedules) co_await service<ContentManager>()->saveWithDeviceSchedule();
  if (schedules || changed(object, "urls", JsonKind::list, Json::array())) {
    spawn(service<ContentManager>()->updateLoadingStatus());
    Event(EventType::CONTENT_DOWNLOAD).send(500);
  }
}

QCoro::Task<> onStoragePath(const Json& object) {
  if (!changed(object, "storage_path", JsonKind::string, "")) co_return;
  auto files = service<FileManager>();
  // Taken before the move, because useStoragePath() overwrites the content path.
  const std::string oldPath = files->contentPath();
  // A refused path leaves the content where it is; the refusal is logged.
  if (const auto moved = files->useStoragePath(MapExtGetObject::getMap(object, "settings"))) {
    // By now useStoragePath() has created the new folders, so the old one goes only after its
    // replacement is usable. deleteContentFolder() still refuses when the new folder lies inside
    // the old one.
    if (!oldPath.empty()) files->deleteContentFolder(oldPath);
    Event::log().warning("content path changed: " + *moved);
    // The value true asks for the download marks to be reset: files marked as downloaded lay in
    // the old folder and are not in the new one.
    Event(EventType::CONTENT_DOWNLOAD, true).send(10000);
  }
  std::error_code error;
  // Reached after a refused path as well, so a missing script is replaced in whichever folder is
  // in use. If the query itself fails, exists() returns false and the copy is requested too.
  if (!std::filesystem::exists(files->getFileFromSavedName("web", kScript), error)) sendMoveAsset(*files);
  co_return;
}

QCoro::Task<> onContentDownload(const Json& object) {
  auto manager = service<ContentManager>();
  // The marks are cleared before the check reads the stored list.
  if (object.is_boolean() && object.get<bool>()) co_await manager->resetDownloadedUrls();
  // Without a connection nothing starts here; onConnection() resumes downloading when the
  // connection is back.
  if (ConnectionStatusSingleton::instance()->connected() == true) {
    spawn(manager->startFileDownloadThread(deviceUrls()));
  }
}

void onContentReady(const Json& object) {
  const Json actives = MapExtGetObject::getList(object, "actives");
  Json summaries = Json::array();
  for (const auto& content : actives) {
    // Thrown before anything is sent, so one malformed entry stops both the log event and the
    // status notification for the whole list.
    if (!content.is_object()) throw std::invalid_argument("CONTENT_READY with an active content that is not a map");
    Json summary = Json::object();
    // Only these five fields go into the log event, each as text and "" by default, rather than
    // whole content documents.
    for (const char* key : {"id", "name", "layer", "layer_mode", "schedule_id"}) {
      summary[key] = MapExtGetObject::get<std::string>(content, key, "");
    }
    summaries.push_back(std::move(summary));
  }
  Event(EventType::LOGGING,
        Json{{"level", 4}, {"message", "Content Ready"}, {"payload", {{"contents", std::move(summaries)}}}})
      .send();
  ContentManager::notifyContentStatus(actives, MapExtGetObject::get<bool>(object, "initial", false));
}

void onContentSchedule(const Json& object) {
  const bool initial = MapExtGetObject::get<bool>(object, "initial", false);
  // Both branches are references: a content document is not copied on its way in.
  static const Json noData = Json::object();
  // `initial` is captured by value, so the callback does not depend on this function's frame.
  ContentScheduler::checkSchedules(object.is_object() ? object : noData,
                                   [initial](const Json& actives, const Json& contents) {
                                     Event(EventType::CONTENT_READY,
                                           Json{{"actives", actives}, {"contents", contents}, {"initial", initial}})
                                         .send();
                                   });
}

void onPlayerStarted() {
  // find() and the null check let a side without a content manager pass over this event; the other
  // handlers expect the service to be there.
  auto manager = Side::current().locator().find<ContentManager>();
  if (!manager) return;
  auto current = service<Device>();
  Event(EventType::DEVICE_UI_UPDATE, Json{{"initial", true},
                                          {"old-settings", Json::object()},
                                          {"app-spec", current->appSpec()},
                                          {"settings", current->combinedSettings()}})
      .send();
  Event(EventType::INSTALL_APP, current->getInfo("install_apps", JsonKind::list, Json::array())).send(1000);
  // Not awaited: the CONTENT_READY below carries what the scheduler holds at this moment, without
  // waiting for the check to finish.
  spawn(manager->checkLastStatusAndResume());
  Event(EventType::CONTENT_READY, Json{{"actives", ContentScheduler::activeContents()},
                                       {"contents", ContentScheduler::contentList()},
                                       {"initial", true}})
      .send(100);
}

void onConnection(bool connected) {
  auto manager = service<ContentManager>();
  if (connected) {
    spawn(manager->resumeDownloading());
  } else {
    manager->stopFileDownloadThread();
  }
}

// Returns false and leaves `data` untouched for an unknown type. Both parameters are references
// and two branches suspend, so the caller must keep the arguments alive until the task is done.
QCoro::Task<bool> infoData(const std::string& type, Json& data) {
  if (type == "schedules") {
    data = ContentScheduler::schedules();
  } else if (type == "active_schedules") {
    data = ContentScheduler::activeSchedules();
  } else if (type == "active_contents") {
    data = ContentScheduler::activeContents();
  } else if (type == "contents") {
    data = co_await service<ContentManager>()->loadContentData();
  } else if (type == "downloads") {
    data = co_await service<ContentManager>()->downloadsInfo();
  } else {
    co_return false;
  }
  co_return true;
}

// "all" runs both blocks and skips the updateSettings() call in each; a single type runs its own
// block with that call. Any other type does nothing.
void onClear(const std::string& type) {
  const bool all = type == "all";
  if (all || type == "contents") {
    spawn(service<ContentManager>()->clearContent());
    if (!all) spawn(service<Device>()->updateSettings(Json::array()));
  }
  if (all || type == "downloads") {
    auto manager = service<ContentManager>();
    // Stopped before the folder is deleted further down, so that the download does not go on
    // filling it.
    manager->stopFileDownloadThread();
    spawn(manager->resetDownloadedUrls());
    if (!all) spawn(service<Device>()->updateSettings(Json::array()));
    auto files = service<FileManager>();
    files->deleteContentFolder(files->contentPath());
    // Must follow the deletion: it recreates the image, video and web folders and the marker file,
    // without which a content folder outside the support directory could not be deleted next time.
    files->loadDirectories();
    // The script was deleted with the web folder, so a new copy is requested once that folder
    // exists again.
    sendMoveAsset(*files);
  }
}

}  // namespace korvanta::content_handlers

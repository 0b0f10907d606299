#pragma once

#include <QCoroTask>
#include <string>

#include "runtime/event.h"
#include "utilities/map_json_helper.h"

namespace korvanta {

// The service worker's reactions that concern content: documents, media, schedules and the
// content folder. The dispatcher calls them from its handlers.
namespace content_handlers {

// Whether a settings-change event object changes `key` (always, on the initial load).
bool changed(const Json& object, const char* key, JsonKind kind, const Json& defaultValue);

// Device schedules saved with the content; a changed list of documents or schedules reloads.
QCoro::Task<> onDeviceChanged(const Json& object);
// A changed storage location moves the content folder; the reserved script is restored.
QCoro::Task<> onStoragePath(const Json& object);
QCoro::Task<> onContentDownload(const Json& object);
void onContentReady(const Json& object);
void onContentSchedule(const Json& object);
void onPlayerStarted();
void onConnection(bool connected);
// The DEVICE_INFO data of the content types; false when `type` is not one of them.
QCoro::Task<bool> infoData(const std::string& type, Json& data);
// CLEAR of "all", "contents" or "downloads".
void onClear(const std::string& type);

}  // namespace content_handlers

}  // namespace korvanta

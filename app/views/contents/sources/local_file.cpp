/*
 * Maps a source to its downloaded file: the names are checked first, then the path is built and
 * looked up on disk, and a missing file triggers a download request.
 */
#include "views/contents/sources/local_file.h"

#include <filesystem>
#include <system_error>

#include "runtime/event.h"
#include "services/file_manager.h"
#include "utilities/map_json_helper.h"
#include "views/contents/display_context.h"

namespace korvanta {

LocalFile findLocalFile(const DisplayContext* display, const SourceValue& source, std::string_view view) {
  LocalFile file;
  // Without a display or file manager the result is an empty path, with no error line and no
  // request.
  if (!display || !display->fileManager()) return file;
  // The names become a path: only plain segments may.
  const auto type = MapExtGetObject::get<std::string>(source.map, "type", "");
  const auto name = MapExtGetObject::get<std::string>(source.map, "save_name", "");
  if (!FileManager::isSafeName(type) || !FileManager::isSafeName(name)) {
    Event::log().error(std::string(view) + ": no file for type \"" + type + "\" and save_name \"" + name + "\"");
    return file;
  }
  file.path = display->fileManager()->getFileFromSource(source.map);
  std::error_code error;
  // The error_code overload does not throw; a failed lookup counts as missing.
  file.exists = std::filesystem::exists(file.path, error);
  if (!file.exists) Event(EventType::CONTENT_DOWNLOAD, true).send(1000);
  return file;
}

}  // namespace korvanta

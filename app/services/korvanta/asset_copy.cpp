/*
 * Writes one packaged asset into a folder once the requested name and target have both passed
 * their checks.
 */
#include "services/korvanta/asset_copy.h"

#include "services/file_manager.h"
#include "runtime/side.h"
#include "utilities/helpers.h"
#include "utilities/map_json_helper.h"

namespace korvanta {

void copyAsset(const Json& object) {
  auto files = Side::current().locator().get<FileManager>();
  const auto filename = MapExtGetObject::get<std::string>(object, "filename", "");
  const auto path = MapExtGetObject::get<std::string>(object, "path", "");
  if (!FileManager::isSafeName(filename)) {
    Event::log().error("MOVE_ASSET refused: \"" + logExcerpt(filename) + "\" is not an asset name");
    return;
  }
  // An empty path is refused here too; write() would otherwise take the bare file name as relative
  // to the working directory.
  if (!files->isInsideOwnFolders(path)) {
    Event::log().error("MOVE_ASSET refused: \"" + logExcerpt(path) + "\" is outside the player's folders");
    return;
  }
  files->write(filename, FileManager::readAsset(filename), path);
}

}  // namespace korvanta

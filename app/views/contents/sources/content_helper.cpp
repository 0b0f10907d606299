/*
 * Derives view keys from JSON maps, drawing a random number where no stored id serves as the key.
 */
#include "views/contents/sources/content_helper.h"

#include <QRandomGenerator>

#include "utilities/map_json_helper.h"

namespace korvanta::ContentHelper {

std::string randomKey() { return std::to_string(QRandomGenerator::global()->bounded(10000)); }

std::string getValueKey(const Json& map) {
  if (map.is_object() && map.contains("id")) {
    const auto id = MapExtGetObject::get<std::string>(map, "id", "");
    return id.empty() ? std::string() : randomKey();
  }
  if (map.is_object() && map.contains("setting")) return {};
  return randomKey();
}

std::string getValueKeyFile(const Json& source) {
  // "0" counts as no id, so a stored "0" moves on to the next field like an absent one.
  std::string key = MapExtGetObject::get<std::string>(source, "source_id", "0");
  if (key == "0") key = MapExtGetObject::get<std::string>(source, "id", "0");
  if (key == "0") key = randomKey();
  return key;
}

}  // namespace korvanta::ContentHelper

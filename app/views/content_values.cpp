/*
 * Reads a source's JSON map into typed fields once; a source that is not an object yields the
 * defaults.
 */
#include "views/content_values.h"

#include "utilities/map_json_helper.h"

namespace korvanta {

SourceValue SourceValue::read(const Json& source) {
  SourceValue value;
  if (!source.is_object()) return value;
  value.map = source;
  value.type = MapExtGetObject::get<std::string>(source, "type", "");
  value.params = MapExtGetObject::getMap(source, "params");
  // Read from `params`, so that must be set first: {"duration": 10000, "params": {"duration":
  // 15000}} gives duration 15000 and ownDuration 10000.
  value.duration = MapExtGetObject::get<int64_t>(value.params, "duration", 0);
  value.ownDuration = MapExtGetObject::get<int64_t>(source, "duration", 0);
  return value;
}

QString SourceValue::qmlName() const {
  return QString::fromStdString(MapExtGetObject::get<std::string>(map, "name", ""));
}

}  // namespace korvanta

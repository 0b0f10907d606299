/*
 * Turns the JSON of a content into plain value structs in one pass: ContentValue::read() calls
 * SectionValue::read() for its sections, which calls SourceValue::read() for its sources. Input
 * that is not an object gives a value with its defaults, so such an entry does not stop the rest
 * from being read. A section is kept only if it ends up with at least one source.
 */
#include "views/contents/content_values.h"

#include "utilities/map_json_helper.h"

namespace korvanta {

SourceValue SourceValue::read(const Json& source) {
  SourceValue value;
  if (!source.is_object()) return value;
  value.map = source;
  value.type = MapExtGetObject::get<std::string>(source, "type", "");
  value.params = MapExtGetObject::getMap(source, "params");
  value.duration = MapExtGetObject::get<int64_t>(value.params, "duration", 0);
  value.ownDuration = MapExtGetObject::get<int64_t>(source, "duration", 0);
  return value;
}

QString SourceValue::qmlName() const {
  return QString::fromStdString(MapExtGetObject::get<std::string>(map, "name", ""));
}

SectionValue SectionValue::read(const Json& section) {
  SectionValue value;
  if (!section.is_object()) return value;
  value.map = section;
  value.x = MapExtGetObject::get<int64_t>(section, "x", 0);
  value.y = MapExtGetObject::get<int64_t>(section, "y", 0);
  value.w = MapExtGetObject::get<int64_t>(section, "w", 0);
  value.h = MapExtGetObject::get<int64_t>(section, "h", 0);
  // An entry that is not an object still adds a default source, so positions in `sources` match
  // those of the list read.
  for (const Json& source : MapExtGetObject::listView(section, "sources")) {
    value.sources.push_back(SourceValue::read(source));
  }
  const int64_t transition =
      MapExtGetObject::get<int64_t>(MapExtGetObject::mapView(section, "setting"), "transition_timer", -1);
  value.transitionMs = transition < 0 ? 2000 : transition;
  return value;
}

ContentValue ContentValue::read(const Json& content) {
  ContentValue value;
  if (!content.is_object()) return value;
  value.map = content;
  value.id = MapExtGetObject::get<std::string>(content, "id", "");
  value.width = MapExtGetObject::get<int64_t>(content, "width", 0);
  value.height = MapExtGetObject::get<int64_t>(content, "height", 0);
  value.tracked = MapExtGetObject::get<bool>(MapExtGetObject::mapView(content, "setting"), "ga_tracking", true);
  int64_t index = 0;
  for (const Json& section : MapExtGetObject::listView(content, "sections")) {
    SectionValue read = SectionValue::read(section);
    read.contentId = value.id;
    // Counted before sections without sources are dropped, so the index is the place in the list
    // read: of three sections with an empty second one, the kept two get 0 and 2.
    read.index = index++;
    read.tracked = value.tracked;
    if (!read.sources.empty()) value.sections.push_back(std::move(read));
  }
  return value;
}

}  // namespace korvanta

/*
 * Resolves a source to its content by id. found_ and content_ are both set before the one changed
 * signal, so handlers read a matching pair.
 */
#include "views/nested_content.h"

#include "blocs/content_bloc.h"
#include "services/event.h"
#include "utilities/map_json_helper.h"

namespace korvanta {

NestedContent::NestedContent(QObject* parent) : QObject(parent) {}

void NestedContent::setSource(const SourceValue& source) {
  // An equal source causes neither a new lookup nor a signal.
  if (source == source_) return;
  source_ = source;
  const auto id = MapExtGetObject::get<std::string>(source.params, "id", "");
  const std::optional<Json> content = ContentBloc::getContentById(id);
  found_ = content.has_value();
  content_ = found_ ? ContentValue::read(*content) : ContentValue{};
  if (!found_) Event::log().error("SourceContent id(" + id + ") not found!");
  emit changed();
}

}  // namespace korvanta

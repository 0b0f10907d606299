#include "views/contents/sources/nested_content.h"

#include "blocs/content_bloc.h"
#include "runtime/event.h"
#include "utilities/map_json_helper.h"
#include "views/contents/content_layer.h"

namespace korvanta {

NestedContent::NestedContent(QObject* parent) : QObject(parent) {}

void NestedContent::setDisplay(DisplayContext* display) {
  if (display == display_) return;
  display_ = display;
  contents_.setDisplay(display);
  emit displayChanged();
}

void NestedContent::setSource(const SourceValue& source) {
  if (hasSource_ && source == source_) return;
  source_ = source;
  hasSource_ = true;
  const auto id = MapExtGetObject::get<std::string>(source.params, "id", "");
  std::optional<Json> content = ContentBloc::getContentById(id);
  if (!content) Event::log().error("SourceContent id(" + id + ") not found!");
  showContents(contents_, content ? Json::array({std::move(*content)}) : Json::array());
  emit sourceChanged();
}

}  // namespace korvanta

#include "views/contents/sources/nested_content.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <algorithm>

#include "blocs/content_bloc.h"
#include "runtime/event.h"
#include "utilities/map_json_helper.h"
#include "views/contents/content_layer.h"
#include "views/contents/content_view_state.h"
#include "views/contents/sources/source_refusals.h"

namespace korvanta {

NestedContent::NestedContent(QObject* parent) : QObject(parent) {}

void NestedContent::setDisplay(DisplayContext* display) {
  if (display == display_) return;
  display_ = display;
  contents_.setDisplay(display);
  emit displayChanged();
}

std::vector<std::string> NestedContent::enclosingContents() const {
  // Every view is made in the context of the file that makes it, so the chain of contexts is the
  // chain of views this one lies in; a content's view holds its state.
  // A view's own context and its delegate's may share the view as their object: each state once.
  std::vector<std::string> ids;
  std::vector<const ContentViewState*> seen;
  for (const QQmlContext* context = qmlContext(this); context; context = context->parentContext()) {
    const QObject* root = context->contextObject();
    if (!root) continue;
    for (const auto* state : root->findChildren<ContentViewState*>(Qt::FindDirectChildrenOnly)) {
      if (std::find(seen.begin(), seen.end(), state) != seen.end()) continue;
      seen.push_back(state);
      ids.push_back(state->content().id);
    }
  }
  return ids;
}

void NestedContent::setSource(const SourceValue& source) {
  if (hasSource_ && source == source_) return;
  source_ = source;
  hasSource_ = true;
  const auto id = MapExtGetObject::get<std::string>(source.params, "id", "");
  std::optional<Json> content = ContentBloc::getContentById(id);
  if (!content) Event::log().error("SourceContent id(" + id + ") not found!");
  // A content shown inside itself would nest without end.
  const auto enclosing = enclosingContents();
  if (content && std::find(enclosing.begin(), enclosing.end(), id) != enclosing.end()) {
    std::string path = id;
    for (const auto& outer : enclosing) {
      path = outer + " > " + path;
      if (outer == id) break;
    }
    logSourceRefusal(source, "the content " + Json(id).dump() + " is shown inside itself (" + path +
                                 "); the box stays empty");
    content.reset();
  }
  showContents(contents_, content ? Json::array({std::move(*content)}) : Json::array());
  emit sourceChanged();
}

}  // namespace korvanta

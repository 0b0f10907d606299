/*
 * Keeps the main layer's contents in the holder and the list of all known contents in the current
 * side. add() signals a change of the first; setContents() replaces the second silently, so
 * readers see it at their next lookup.
 */
#include "blocs/content_bloc.h"

#include "runtime/side.h"

namespace korvanta {
namespace {

// Per side, so that a test's side or a second UI never sees another's contents.
struct KnownContents {
  Json list = Json::array();
};

}  // namespace

ContentBloc::ContentBloc(QObject* parent) : QObject(parent) {}

void ContentBloc::add(const LoadContentEvent& event) {
  if (state_.replace({ContentState::Kind::Show, event.contents})) emit stateChanged();
}

void ContentBloc::setContents(Json all) { Side::current().local<KnownContents>().list = std::move(all); }

// The reference shows the new list after the next setContents(); elements taken from it do not
// survive that.
const Json& ContentBloc::contents() { return Side::current().local<KnownContents>().list; }

std::optional<Json> ContentBloc::getContentById(const std::string& id) {
  const Json& all = contents();
  if (!all.is_array()) return std::nullopt;
  for (const Json& content : all) {
    if (content.is_object() && MapExtGetObject::get<std::string>(content, "id", "") == id) {
      return MapExtGetObject::cloneMap(content);
    }
  }
  return std::nullopt;
}

}  // namespace korvanta

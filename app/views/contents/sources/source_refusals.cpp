/*
 * Builds the log line of a refused source and writes it only when a set of earlier lines does not
 * hold it. The set is shared by all callers and has no lock.
 */
#include "views/contents/sources/source_refusals.h"

#include <set>

#include "runtime/event.h"
#include "utilities/map_json_helper.h"

namespace korvanta {

std::string describeSource(const SourceValue& source) {
  using Get = MapExtGetObject;
  // Dumping as Json quotes and escapes the id and the name, as in: source "7" (text "News").
  return "source " + Json(Get::get<std::string>(source.map, "id", "")).dump() + " (" + source.type + " " +
         Json(Get::get<std::string>(source.map, "name", "")).dump() + ")";
}

void logSourceRefusal(const SourceValue& source, const std::string& what) {
  // Bounded: past this many the record starts again (and lines repeat once more).
  constexpr std::size_t kRemembered = 4096;
  static std::set<std::string> logged;
  const std::string line = describeSource(source) + ": " + what;
  if (logged.size() >= kRemembered) logged.clear();
  if (!logged.insert(line).second) return;
  Event::log().error(line);
}

}  // namespace korvanta

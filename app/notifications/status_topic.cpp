/*
 * Derives one topic name from a settings map by two lookups in turn.
 */
#include "notifications/status_topic.h"

#include "utilities/map_json_helper.h"

namespace korvanta {

std::optional<std::string> statusTopicOf(const Json& settings) {
  const std::string topic = MapExtGetObject::get<std::string>(settings, "status-topic", "");
  if (!topic.empty()) return topic;
  const Json subscribes = MapExtGetObject::getList(settings, "subscribes");
  // Only the first element counts: ["a/b", "c"] gives "a/b/status", but [7, "c"] gives none.
  if (subscribes.empty() || !subscribes.front().is_string()) return std::nullopt;
  return subscribes.front().get<std::string>() + "/status";
}

}  // namespace korvanta

/*
 * Parses the text of a command message and hands each usable entry to the caller's callback. A
 * parse failure is found before anything is handed on, whereas a bad element is noticed only when
 * the loop reaches it. Each command's parts are moved out of the parsed document, which lives only
 * for this call.
 */
#include "notifications/command_payload.h"

#include <QString>
#include <utility>

#include "utilities/helpers.h"
#include "utilities/json_text.h"
#include "utilities/map_json_helper.h"

namespace korvanta {

namespace {

// Upper-casing both sides makes the match ignore case: "event" and "Event" both become "EVENT".
std::string upper(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUpper().toStdString();
}

}  // namespace

void readCommandPayload(const std::string& text, const std::function<void(Command&&)>& take) {
  const auto invalid = [&text](const std::string& why) {
    Event::log().error("Notification Payload invalid " + logExcerpt(text) + " (" + why + ")");
  };
  Json commands;
  try {
    commands = parseJson(text);
  } catch (const Json::exception& error) {
    invalid(logExcerpt(error.what()));
    return;
  }
  if (!commands.is_array()) {
    invalid("not a JSON array");
    return;
  }
  for (auto& command : commands) {
    // The commands before it stay sent.
    if (!command.is_object()) {
      invalid("a command is not a JSON object");
      return;
    }
    if (upper(MapExtGetObject::get<std::string>(command, "type", "")) != "EVENT") continue;
    const std::string name = MapExtGetObject::get<std::string>(command, "event", "");
    if (name.empty()) continue;
    const auto type = eventTypeFromName(upper(name));
    const auto response = command.find("response");
    const bool responseFits = response == command.end() || response->is_object() || response->is_null();
    if (!type || !responseFits) {
      Event::log().error("Notification Payload Event: " + logExcerpt(name) + " not found");
      continue;
    }
    Event::log().debug("Notification Event " + std::string(eventTypeName(*type)));
    // Without a "delay" the command carries 200 ms.
    const int64_t delayMs = MapExtGetObject::get<int64_t>(command, "delay", 200);
    // Moving the value out leaves the "data" member itself in place, so the iterator `response` is
    // still valid on the next line.
    Json data = command.contains("data") ? std::move(command.at("data")) : Json();
    Json responseMap = response != command.end() ? std::move(*response) : Json();
    take(Command{*type, std::move(data), std::move(responseMap), delayMs});
  }
}

}  // namespace korvanta

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanta::ctl {

// The words korvanta-ctl shares with the player: the types `info` asks, the event names `send`
// takes and the meaning of a status value. Help, argument checks and output read them here.
struct InfoType {
  const char* name;
  const char* answer;
};
const std::vector<InfoType>& infoTypes();
bool isInfoType(std::string_view name);

// Every event name the player accepts in a command, in the order of its table.
std::vector<std::string> eventNames();

// What the retained status value says: "offline", "stopped", "started", "playing" (5), or
// "playing, content status N" for a content's own number above 5; "not a status" otherwise.
std::string statusInWords(std::string_view value);

// `items` joined by ", " into lines of at most `width` characters, each begun with `indent`.
std::string wrapList(const std::vector<std::string>& items, size_t width, std::string_view indent);

}  // namespace korvanta::ctl

#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvanta::ctl {

// The words korvanta-ctl shares with the player: the DEVICE_INFO types it can ask for, the event
// names `send` takes and the meanings of the status numbers. Help, argument checks and output read
// them from here, so that a new type or status is added in one place.
struct InfoType {
  const char* name;
  const char* what;  // one line for the help text
};
std::span<const InfoType> infoTypes();
bool isInfoType(std::string_view name);

// Every event name the player accepts in a command, in the order of its table.
std::vector<std::string> eventNames();

struct StatusMeaning {
  int from;  // the lowest status number it covers
  int to;    // the highest (equal to `from` for one number)
  const char* word;   // a short word for a list of players
  const char* words;  // the whole meaning
};
std::span<const StatusMeaning> statusMeanings();

// "5 running: ..." for the text of a retained status; the text unchanged when it is no status
// number, with "unknown status" for a number that no player sends.
std::string statusInWords(const std::string& payload);

// The short word of a status value: "offline", "stopped", "started", "playing", or "playing,
// content status N" above 5; "not a status" for anything else.
std::string statusWord(std::string_view value);

// The help text's lists, each line indented by `indent` spaces.
std::string infoTypesHelp(int indent);
std::string statusMeaningsHelp(int indent);

// `items` joined by ", " into lines of at most `width` characters, each begun with `indent`.
std::string wrapList(const std::vector<std::string>& items, size_t width, std::string_view indent);

}  // namespace korvanta::ctl

#pragma once

#include <span>
#include <string>

namespace korvanta::ctl {

// The words korvanta-ctl knows of the player: the DEVICE_INFO types it can ask for and the
// meanings of the status numbers. Commands and the help text read them from here, so that a new
// type or status is added in one place.
struct InfoType {
  const char* name;
  const char* what;  // one line for the help text
};
std::span<const InfoType> infoTypes();

struct StatusMeaning {
  int from;  // the lowest status number it covers
  int to;    // the highest (equal to `from` for one number)
  const char* words;
};
std::span<const StatusMeaning> statusMeanings();

// "5 running: ..." for the text of a retained status; the text unchanged when it is no status
// number, with "unknown status" for a number that no player sends.
std::string statusInWords(const std::string& payload);

// The help text's lists, each line indented by `indent` spaces.
std::string infoTypesHelp(int indent);
std::string statusMeaningsHelp(int indent);

}  // namespace korvanta::ctl

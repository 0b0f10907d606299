#include "vocabulary.h"

#include <charconv>

#include "runtime/constants/enums.h"

namespace korvanta::ctl {

const std::vector<InfoType>& infoTypes() {
  static const std::vector<InfoType> types = {
      {"setting", "the combined settings, without the channel's, logging's and installs' own"},
      {"setting_all", "the combined settings, complete"},
      {"post", "the post data of the check-in"},
      {"schedules", "the schedules"},
      {"active_schedules", "the schedules active now"},
      {"active_contents", "the contents active now"},
      {"contents", "the saved content data"},
      {"specs", "the player's own description"},
      {"server", "the server settings"},
      {"screen", "what the screen shows"},
      {"plays", "plays per content and source (korvanta-ctl plays)"},
  };
  return types;
}

bool isInfoType(std::string_view name) {
  for (const auto& type : infoTypes()) {
    if (name == type.name) return true;
  }
  return false;
}

std::vector<std::string> eventNames() {
  std::vector<std::string> names;
  for (int index = 0; index < kEventTypeCount; ++index) {
    if (const auto type = eventTypeFromIndex(index)) names.emplace_back(eventTypeName(*type));
  }
  return names;
}

std::string statusInWords(std::string_view value) {
  long long status = 0;
  const auto* end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, status);
  if (value.empty() || error != std::errc() || stop != end) return "not a status";
  switch (status) {
    case 0: return "offline";
    case 1: return "stopped";
    case 4: return "started";
    case 5: return "playing";
    default: break;
  }
  if (status > 5) return "playing, content status " + std::to_string(status);
  return "not a status";
}

std::string wrapList(const std::vector<std::string>& items, size_t width, std::string_view indent) {
  std::string text;
  std::string line(indent);
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string item = items[i] + (i + 1 < items.size() ? "," : "");
    if (line.size() > indent.size() && line.size() + 1 + item.size() > width) {
      text += line + "\n";
      line = indent;
    }
    if (line.size() > indent.size()) line += ' ';
    line += item;
  }
  if (line.size() > indent.size()) text += line + "\n";
  return text;
}

}  // namespace korvanta::ctl

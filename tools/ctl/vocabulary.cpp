/*
 * Keeps the tables of info types and status meanings, and derives from them the checks, the
 * wording of a status and the lists in the help text. A status text is first read as a number and
 * then matched to a range of the table, so the short and the long wording agree on what counts as
 * a status. Event names are not listed here but taken from the runtime's event table.
 */
#include "vocabulary.h"

#include <array>
#include <charconv>
#include <climits>
#include <optional>

#include "runtime/constants/enums.h"

namespace korvanta::ctl {

namespace {

// A row added here is at once accepted by isInfoType and listed in the help.
constexpr std::array kInfoTypes = {
    InfoType{"setting", "the device settings, without secrets (the default)"},
    InfoType{"setting_all", "the device settings, complete"},
    InfoType{"post", "what the player sends at its check-in"},
    InfoType{"schedules", "the schedules of the shown content"},
    InfoType{"active_schedules", "the schedules active now"},
    InfoType{"active_contents", "the contents active now"},
    InfoType{"contents", "the stored content data"},
    InfoType{"specs", "the player's own description: package, platform and device record"},
    InfoType{"server", "the server settings"},
    InfoType{"screen", "the screen's self-check: ok, black, frozen or waiting"},
    InfoType{"downloads", "ready or loading, files present and missing, last failure, next try"},
    InfoType{"plays", "plays per content and source (see the plays command)"},
};

// Both ends of a range are included, and the ranges do not overlap. Numbers that no row covers,
// such as 2, 3 and those below 0, have no meaning.
constexpr std::array kStatusMeanings = {
    StatusMeaning{0, 0, "offline", "offline: the player lost its broker, or ended without saying goodbye"},
    StatusMeaning{1, 1, "stopped", "stopped or paused"},
    StatusMeaning{4, 4, "started", "started: the player runs and has not yet reported its content"},
    StatusMeaning{5, 5, "playing", "running, content status (also on the waiting screen: see info downloads)"},
    StatusMeaning{6, INT_MAX, "playing, content status", "running, the \"push_status\" of an active content"},
};

// Leaves at least one space after the text, even when it is as long as the column or longer.
std::string padded(const std::string& text, size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

std::optional<int> statusNumber(std::string_view text) {
  int status = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, status);
  // The whole text has to be the number: from_chars stops at the first character that does not
  // fit, so "5x" and "5 " are refused, as is a number too large for an int.
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return status;
}

// The pointer leads into the constant table and stays valid for the whole run; null means that no
// range covers the number.
const StatusMeaning* meaningOf(int status) {
  for (const auto& meaning : kStatusMeanings) {
    if (status >= meaning.from && status <= meaning.to) return &meaning;
  }
  return nullptr;
}

}  // namespace

std::span<const InfoType> infoTypes() { return kInfoTypes; }

bool isInfoType(std::string_view name) {
  for (const auto& type : kInfoTypes) {
    if (name == type.name) return true;
  }
  return false;
}

std::vector<std::string> eventNames() {
  std::vector<std::string> names;
  for (int index = 0; index < kEventTypeCount; ++index) {
    // An index that gives no event type is passed over.
    if (const auto type = eventTypeFromIndex(index)) names.emplace_back(eventTypeName(*type));
  }
  return names;
}

std::span<const StatusMeaning> statusMeanings() { return kStatusMeanings; }

std::string statusInWords(const std::string& payload) {
  const auto status = statusNumber(payload);
  // Text that is no number comes back unchanged, while 3, a number without a meaning, becomes "3
  // unknown status".
  if (!status) return payload;
  const auto* meaning = meaningOf(*status);
  return payload + " " + (meaning ? meaning->words : "unknown status");
}

std::string statusWord(std::string_view value) {
  const auto status = statusNumber(value);
  const auto* meaning = status ? meaningOf(*status) : nullptr;
  if (!meaning) return "not a status";
  // A row that covers several numbers gets the number added: 7 gives "playing, content status 7",
  // while 5 gives just "playing".
  if (meaning->from != meaning->to) return std::string(meaning->word) + " " + std::to_string(*status);
  return meaning->word;
}

std::string infoTypesHelp(int indent) {
  std::string text;
  for (const auto& type : kInfoTypes) {
    text += std::string(static_cast<size_t>(indent), ' ') + padded(type.name, 18) + type.what + "\n";
  }
  return text;
}

std::string statusMeaningsHelp(int indent) {
  std::string text;
  for (const auto& meaning : kStatusMeanings) {
    std::string number = std::to_string(meaning.from);
    // A single number stands alone, an open range reads "6 and above", and a closed one from 2 to
    // 3 would read "2-3".
    if (meaning.to != meaning.from) number += meaning.to == INT_MAX ? " and above" : "-" + std::to_string(meaning.to);
    text += std::string(static_cast<size_t>(indent), ' ') + padded(number, 13) + meaning.words + "\n";
  }
  return text;
}

std::string wrapList(const std::vector<std::string>& items, size_t width, std::string_view indent) {
  std::string text;
  std::string line(indent);
  for (size_t i = 0; i < items.size(); ++i) {
    // The comma is part of the item before its length is measured, so it counts towards the width.
    const std::string item = items[i] + (i + 1 < items.size() ? "," : "");
    // A line without items takes the next one whatever its length, so an overlong item gets its
    // own line uncut. With width 10 and an indent of 2, "abc, de," fills the line exactly and a
    // following "f" starts a new one.
    if (line.size() > indent.size() && line.size() + 1 + item.size() > width) {
      text += line + "\n";
      line = indent;
    }
    if (line.size() > indent.size()) line += ' ';
    line += item;
  }
  // An empty list gives an empty text rather than a line holding only the indent.
  if (line.size() > indent.size()) text += line + "\n";
  return text;
}

}  // namespace korvanta::ctl

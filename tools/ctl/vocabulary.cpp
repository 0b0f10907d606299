#include "vocabulary.h"

#include <array>
#include <charconv>
#include <climits>

namespace korvanta::ctl {

namespace {

constexpr std::array kInfoTypes = {
    InfoType{"setting", "the device settings, without secrets (the default)"},
    InfoType{"setting_all", "the device settings, complete"},
    InfoType{"post", "what the player sends at its check-in"},
    InfoType{"schedules", "the schedules of the shown content"},
    InfoType{"active_schedules", "the schedules active now"},
    InfoType{"active_contents", "the contents active now"},
    InfoType{"contents", "the stored content data"},
    InfoType{"specs", "the application's spec"},
    InfoType{"server", "the server settings"},
    InfoType{"screen", "the screen's self-check: ok, black, frozen or waiting"},
    InfoType{"downloads", "ready or loading, files present and missing, last failure, next try"},
    InfoType{"plays", "plays per content and source (see the plays command)"},
};

constexpr std::array kStatusMeanings = {
    StatusMeaning{0, 0, "offline: the player lost its broker, or ended without saying goodbye"},
    StatusMeaning{1, 1, "stopped or paused"},
    StatusMeaning{4, 4, "started: the player runs and has not yet reported its content"},
    StatusMeaning{5, 5, "running, content status (also on the waiting screen: see info downloads)"},
    StatusMeaning{6, INT_MAX, "running, the \"push_status\" of an active content"},
};

std::string padded(const std::string& text, size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

}  // namespace

std::span<const InfoType> infoTypes() { return kInfoTypes; }

std::span<const StatusMeaning> statusMeanings() { return kStatusMeanings; }

std::string statusInWords(const std::string& payload) {
  int status = 0;
  const char* end = payload.data() + payload.size();
  const auto [stop, error] = std::from_chars(payload.data(), end, status);
  if (payload.empty() || error != std::errc() || stop != end) return payload;
  for (const auto& meaning : kStatusMeanings) {
    if (status >= meaning.from && status <= meaning.to) return payload + " " + meaning.words;
  }
  return payload + " unknown status";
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
    if (meaning.to != meaning.from) number += meaning.to == INT_MAX ? " and above" : "-" + std::to_string(meaning.to);
    text += std::string(static_cast<size_t>(indent), ' ') + padded(number, 13) + meaning.words + "\n";
  }
  return text;
}

}  // namespace korvanta::ctl

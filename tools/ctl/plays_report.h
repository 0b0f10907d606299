#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace korvanta::ctl {

// The data of a DEVICE_INFO "plays" reply as a table for people: a line per content and per
// source (plays, seconds), then the journal's state.
std::string playsTable(const nlohmann::ordered_json& data);
// The same lines as CSV (RFC 4180, a header line first), for spreadsheets; without the journal.
std::string playsCsv(const nlohmann::ordered_json& data);

}  // namespace korvanta::ctl

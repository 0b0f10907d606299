/*
 * Turns the data of a plays reply into text, as an aligned table or as CSV. Both forms take their
 * lines from rows(), which flattens the lists of contents and sources into cells in the order of
 * kColumns, so they show the same plays. Members that are missing or null become empty cells, and
 * lists or lines of the wrong shape are skipped.
 */
#include "plays_report.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace korvanta::ctl {

namespace {

using Json = nlohmann::ordered_json;

// Each name is both the heading and the member read from a line, except "kind", which comes from
// the list the line stands in. rows() addresses kinds and section indexes by position, 0 and 3, so
// a change of order here needs a change there.
const std::vector<std::string> kColumns = {"kind", "content_id", "section_id", "section_index", "source",
                                           "source_id", "type", "name", "plays", "seconds"};

std::string cell(const Json& line, const std::string& column) {
  const auto found = line.find(column);
  if (found == line.end() || found->is_null()) return "";
  if (found->is_string()) return found->get<std::string>();
  // Seconds get one decimal, so 90 is shown as 90.0. Other numbers, such as plays, are written as
  // they stand in the JSON.
  if (column == "seconds" && found->is_number()) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", found->get<double>());
    return text;
  }
  return found->dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Every line of the report, each as its cells in column order.
std::vector<std::vector<std::string>> rows(const Json& data) {
  std::vector<std::vector<std::string>> out;
  for (const char* kind : {"contents", "sources"}) {
    // value() throws on anything but an object, hence the test; a missing list counts as an empty
    // one.
    const auto lines = data.is_object() ? data.value(kind, Json::array()) : Json::array();
    if (!lines.is_array()) continue;
    for (const Json& line : lines) {
      if (!line.is_object()) continue;
      std::vector<std::string> row;
      for (const auto& column : kColumns) {
        row.push_back(column == "kind" ? std::string(kind == std::string("contents") ? "content" : "source")
                                       : cell(line, column));
      }
      // A content's own line has no section.
      if (row[0] == "content") row[3].clear();
      out.push_back(std::move(row));
    }
  }
  return out;
}

// A field is quoted only if it holds a comma, a quote or a line break, and quotes inside it are
// doubled: a "b" becomes "a ""b""".
std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::string playsTable(const Json& data) {
  auto lines = rows(data);
  std::vector<std::string> header;
  for (const auto& column : kColumns) {
    std::string upper = column;
    // The lambda takes unsigned char because toupper is undefined for negative values.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    header.push_back(upper);
  }
  // The headings join the rows before the widths are measured, so a column is at least as wide as
  // its heading.
  lines.insert(lines.begin(), header);
  std::vector<size_t> widths(kColumns.size(), 0);
  for (const auto& row : lines) {
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string out = "Plays from " + cell(data, "from") + " to " + cell(data, "to") + "\n";
  for (const auto& row : lines) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Pads to the column's width plus a gap of two: a cell of 4 in a column of 10 gets 8 spaces.
      // Empty cells at the end would leave only padding behind, which is why the line is trimmed
      // afterwards.
      if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  const Json journal = data.is_object() ? data.value("journal", Json::object()) : Json::object();
  const std::string oldest = cell(journal, "oldest_undelivered");
  out += "Journal: " + cell(journal, "bytes") + " bytes, " + cell(journal, "records") + " undelivered records" +
         (oldest.empty() ? "" : ", the oldest from " + oldest) + ", " + cell(journal, "dropped") + " dropped\n";
  return out;
}

std::string playsCsv(const Json& data) {
  std::string out;
  // The column names hold no character that needs quoting, so they skip csvField. The heading is
  // written even when there are no rows.
  for (size_t i = 0; i < kColumns.size(); ++i) out += (i ? "," : "") + kColumns[i];
  out += "\r\n";
  for (const auto& row : rows(data)) {
    for (size_t i = 0; i < row.size(); ++i) out += (i ? "," : "") + csvField(row[i]);
    out += "\r\n";
  }
  return out;
}

}  // namespace korvanta::ctl

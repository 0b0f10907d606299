#pragma once

#include <QByteArray>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace korvanta::devserver {

// Google's side of remote logging, for development: an OAuth 2.0 token endpoint that issues a
// token to any assertion, and an entries.write endpoint that keeps what it receives, an entry
// once per insertId as Cloud Logging stores it. GET kEntriesListPath answers what it holds.
class CloudLogSink {
 public:
  using Json = nlohmann::ordered_json;
  static constexpr char kTokenPath[] = "/token";
  static constexpr char kWritePath[] = "/v2/entries:write";
  static constexpr char kEntriesListPath[] = "/_entries/";

  // The token answer.
  static QByteArray token();
  // Takes an entries.write body; false (nothing kept) when it is not {"entries": [objects]}.
  bool write(const QByteArray& body);
  // {"received": entries received, "stored": entries kept, "duplicates": entries whose insertId
  // was kept already, "entries": the kept entries in order of arrival}; with `summary` without
  // "entries".
  Json listing(bool summary) const;

 private:
  std::vector<Json> stored_;
  std::map<std::string, size_t> byInsertId_;
  size_t received_ = 0;
  size_t duplicates_ = 0;
};

}  // namespace korvanta::devserver

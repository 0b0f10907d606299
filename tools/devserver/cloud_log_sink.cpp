/*
 * Takes log entries posted as JSON, stores them in order of arrival and leaves out repeats of an
 * insertId. write() fills the store and the counters that listing() reports, while token() gives a
 * fixed answer.
 */
#include "cloud_log_sink.h"

namespace korvanta::devserver {

QByteArray CloudLogSink::token() {
  return QByteArray::fromStdString(
      Json{{"access_token", "devserver-token"}, {"token_type", "Bearer"}, {"expires_in", 3599}}.dump());
}

bool CloudLogSink::write(const QByteArray& body) {
  const Json request = Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
  if (!request.is_object() || !request.contains("entries") || !request["entries"].is_array()) return false;
  // All entries are checked before the first is stored, so a refused request changes neither the
  // store nor the counters.
  for (const Json& entry : request["entries"]) {
    if (!entry.is_object()) return false;
  }
  for (const Json& entry : request["entries"]) {
    ++received_;
    const auto id = entry.find("insertId");
    if (id != entry.end() && id->is_string()) {
      if (byInsertId_.count(id->get<std::string>())) {
        ++duplicates_;
        continue;
      }
      // Remembers the position the entry is about to take in stored_, so this must come before the
      // push_back. Entries without a string insertId are always stored.
      byInsertId_[id->get<std::string>()] = stored_.size();
    }
    stored_.push_back(entry);
  }
  return true;
}

// Received is the sum of stored and duplicates: entries with the ids a, a and none give 3, 2 and
// 1.
CloudLogSink::Json CloudLogSink::listing(bool summary) const {
  Json answer = {{"received", received_}, {"stored", stored_.size()}, {"duplicates", duplicates_}};
  if (!summary) answer["entries"] = stored_;
  return answer;
}

}  // namespace korvanta::devserver

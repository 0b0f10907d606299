#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/json.h"

namespace korvanta {

// Why a download run missed a file or a content document, kept for the operator's "downloads"
// record: a screen that waits for a file should say which one and why.
struct DownloadFailure {
  enum class Cause { Http, Error, DiskBudget };

  std::string file;  // the file's name ("logo.png"), or the document's address
  std::string url;
  Cause cause = Cause::Error;
  std::optional<int> httpStatus;  // with Cause::Http
  std::string error;              // the failure's text as logged
  int64_t atWallMs = 0;           // ms since 1970 (UTC)

  // The cause read from the failure's text: an HTTP error status, a refusal of the disk budget,
  // or any other error.
  static DownloadFailure of(std::string file, std::string url, std::string error, int64_t atWallMs);
  static const char* causeName(Cause cause);
  // {"file", "url", "cause": "http" | "error" | "disk_budget", "http_status" (null unless
  // "http"), "error", "at" (ISO 8601 UTC)}.
  Json toJson() const;
};

// Milliseconds since 1970 as ISO 8601 UTC with milliseconds.
std::string isoUtc(int64_t wallMs);

}  // namespace korvanta

/*
 * Checks how DownloadFailure::of turns an error text into the JSON record of a failed download.
 * The cause and HTTP status are read back out of the text, so the cases take their texts from
 * httpStatusFailure and DiskBudget::refusal, and a change of wording that the reading no longer
 * matches fails here.
 */
#include <gtest/gtest.h>

#include "services/downloads/disk_budget.h"
#include "services/downloads/download_failure.h"
#include "utilities/http_service/http_service.h"

namespace korvanta {
namespace {

TEST(DownloadFailureCause, IsReadFromTheTextsThatNameIt) {
  // Only 100 bytes are free, fewer than the 1000 asked for, so refusal returns a text that can be
  // dereferenced.
  const DiskSpace full{10240 * DiskBudget::kMB, 100};
  struct Case {
    std::string error;
    const char* cause;
    Json status;
  } cases[] = {
      {httpStatusFailure(404, "Not Found"), "http", 404},
      {httpStatusFailure(503, ""), "http", 503},
      {*DiskBudget::refusal("big.mp4", 1000, full), "disk_budget", nullptr},
      {"Connection refused", "error", nullptr},
      {"Response body ended after 10 of 20 bytes", "error", nullptr},
      // Only a status of three digits at the start counts.
      {"Server replied with status 4044", "error", nullptr},
      {"Server replied with status", "error", nullptr},
      {"the content says: Server replied with status 404", "error", nullptr},
  };
  for (const auto& c : cases) {
    const Json record = DownloadFailure::of("f.png", "http://h/f.png", c.error, 0).toJson();
    EXPECT_EQ(record["cause"], c.cause) << c.error;
    EXPECT_EQ(record["http_status"], c.status) << c.error;
    EXPECT_EQ(record["error"], c.error);
  }
}

TEST(DownloadFailureRecord, NamesTheFileAndTheTimeInUtc) {
  // Milliseconds since the Unix epoch: 1798675200 s is midnight UTC of 2026-12-31, and the
  // remaining 12896.123 s make 03:34:56.123.
  const Json record = DownloadFailure::of("logo.png", "http://h/logo.png", "x", 1798688096123).toJson();
  EXPECT_EQ(record["file"], "logo.png");
  EXPECT_EQ(record["url"], "http://h/logo.png");
  EXPECT_EQ(record["at"], "2026-12-31T03:34:56.123Z");
}

}  // namespace
}  // namespace korvanta

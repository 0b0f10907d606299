#include "services/downloads/download_failure.h"

#include <QDateTime>

#include "services/downloads/disk_budget.h"
#include "utilities/http_service/http_service.h"

namespace korvanta {

DownloadFailure DownloadFailure::of(std::string file, std::string url, std::string error, int64_t atWallMs) {
  DownloadFailure failure;
  failure.file = std::move(file);
  failure.url = std::move(url);
  failure.httpStatus = httpStatusOfFailure(error);
  if (failure.httpStatus) {
    failure.cause = Cause::Http;
  } else if (DiskBudget::isRefusal(error)) {
    failure.cause = Cause::DiskBudget;
  }
  failure.error = std::move(error);
  failure.atWallMs = atWallMs;
  return failure;
}

const char* DownloadFailure::causeName(Cause cause) {
  switch (cause) {
    case Cause::Http: return "http";
    case Cause::DiskBudget: return "disk_budget";
    case Cause::Error: break;
  }
  return "error";
}

Json DownloadFailure::toJson() const {
  return Json{{"file", file},
              {"url", url},
              {"cause", causeName(cause)},
              {"http_status", httpStatus ? Json(*httpStatus) : Json()},
              {"error", error},
              {"at", isoUtc(atWallMs)}};
}

std::string isoUtc(int64_t wallMs) {
  return QDateTime::fromMSecsSinceEpoch(wallMs, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

}  // namespace korvanta

/*
 * Writes and reads back the failure text of an HTTP error status, and lets a cancellation of the
 * provider lift itself by timer.
 */
#include "utilities/http_service/http_service.h"

#include <string_view>

#include "runtime/side.h"

namespace korvanta {

namespace {
constexpr std::string_view kStatusPrefix = "Server replied with status ";
}  // namespace

std::string httpStatusFailure(int status, const std::string& reason) {
  std::string text = std::string(kStatusPrefix) + std::to_string(status);
  if (!reason.empty()) text += " (" + reason + ")";
  return text;
}

std::optional<int> httpStatusOfFailure(const std::string& failure) {
  if (failure.rfind(kStatusPrefix, 0) != 0) return std::nullopt;
  int status = 0;
  size_t i = kStatusPrefix.size();
  const size_t first = i;
  for (; i < failure.size() && i - first < 3 && failure[i] >= '0' && failure[i] <= '9'; ++i) {
    status = status * 10 + (failure[i] - '0');
  }
  // Exactly three digits, then a space or the end: "404 (Not Found)" gives 404, "4040" gives none.
  if (i - first != 3 || (i < failure.size() && failure[i] != ' ')) return std::nullopt;
  return status;
}

HttpService::~HttpService() {
  if (resumeTimer_) resumeTimer_->cancel();
}

void HttpService::cancel() {
  provider_->cancel();
  // Otherwise the wait of an earlier cancel could end this one too soon.
  if (resumeTimer_) resumeTimer_->cancel();
  // Held weakly, so a pending timer does not keep the provider alive.
  std::weak_ptr<HttpServiceProvider> provider = provider_;
  resumeTimer_ = Side::current().clock().singleShot(resumeAfterMs, [provider] {
    if (auto live = provider.lock()) live->resume();
  });
}

}  // namespace korvanta

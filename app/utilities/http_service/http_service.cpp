#include "utilities/http_service/http_service.h"

#include "runtime/side.h"

namespace korvanta {

HttpService::~HttpService() {
  if (resumeTimer_) resumeTimer_->cancel();
}

void HttpService::cancel() {
  provider_->cancel();
  if (resumeTimer_) resumeTimer_->cancel();
  std::weak_ptr<HttpServiceProvider> provider = provider_;
  resumeTimer_ = Side::current().clock().singleShot(resumeAfterMs, [provider] {
    if (auto live = provider.lock()) live->resume();
  });
}

}  // namespace korvanta

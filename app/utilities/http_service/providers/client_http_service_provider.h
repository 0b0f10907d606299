#pragma once

#include <QNetworkAccessManager>
#include <memory>

#include "utilities/http_service/http_service.h"
#include "utilities/http_service/providers/cancel_token.h"

namespace korvanta {

// The player's provider, on a QNetworkAccessManager of the thread that creates it (the service
// worker); requests run as coroutines on that thread's event loop.
//
// Client rules: redirects are followed up to maxRedirects (never from https to http); a status
// outside 200-299 is a failure; only http and https are fetched; no cookies are kept between
// requests. A transfer that moves fewer than stallBytes in any stallTimeoutMs (on the side's
// clock) fails like a network error, and a body shorter than its announced content-length fails
// the request. A body that get or post holds in memory fails once it is announced or received
// larger than maxBodyBytes; a download to a file has no such limit.
class ClientHttpServiceProvider final : public HttpServiceProvider {
 public:
  static constexpr int maxRedirects = 5;
  static constexpr int64_t stallTimeoutMs = 120000;
  static constexpr int64_t stallBytes = 1024;
  static constexpr int64_t maxBodyBytes = 16 * 1024 * 1024;

  explicit ClientHttpServiceProvider(std::shared_ptr<CancelToken> cancelToken = std::make_shared<CancelToken>());
  ~ClientHttpServiceProvider() override;

  QCoro::Task<std::optional<Json>> get(std::string url) override;
  QCoro::Task<std::optional<Json>> post(std::string url, Json body) override;
  QCoro::Task<std::optional<int64_t>> getContentLength(std::string url, HttpErrorCallback onError) override;
  QCoro::Task<bool> download(std::string url, std::string path, HttpProgressCallback onReceiveProgress,
                             HttpErrorCallback onError, DownloadResume resume) override;
  void cancel() override;
  void resume() override;

  const std::shared_ptr<CancelToken>& cancelToken() const { return cancelToken_; }

 private:
  std::shared_ptr<QNetworkAccessManager> manager_;
  std::shared_ptr<CancelToken> cancelToken_;
};

}  // namespace korvanta

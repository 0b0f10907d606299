#pragma once

#include <QCoroTask>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/clock.h"
#include "runtime/event.h"

namespace korvanta {

// The failure's text and its stack trace (none where the failure has none).
using HttpErrorCallback = std::function<void(const std::string& error, const std::optional<std::string>& stackTrace)>;
// The failure text of an answer with an HTTP error status ("Server replied with status 404 (Not
// Found)"), and the status read back from such a text (none from any other text).
std::string httpStatusFailure(int status, const std::string& reason);
std::optional<int> httpStatusOfFailure(const std::string& failure);

// Bytes received so far and the total to expect (-1 when the response does not tell it).
using HttpProgressCallback = std::function<void(int64_t received, int64_t total)>;

// What a download may continue: the bytes already at its path and the validator (ETag, else
// Last-Modified) of the answer they came from; an offset of 0 or no validator starts from the
// first byte. `onValidator` hears the validator of the new answer once its headers are in ("" when
// it has none or its body is compressed, so that it cannot be continued), before any of its body
// is stored, so that the caller can keep it beside the partial file.
struct DownloadResume {
  int64_t offset = 0;
  std::string validator;
  std::function<void(const std::string& validator)> onValidator;
};

// Carries out the requests of the HttpService. Only status 200 counts as success (and 206 for
// a download that continues its bytes); every
// failure comes back as a result (none, false), never as an exception.
class HttpServiceProvider {
 public:
  virtual ~HttpServiceProvider() = default;

  // The body on status 200: parsed JSON for a JSON content type and a non-empty body, else the
  // text (UTF-8, malformed sequences replaced). None otherwise; a failure is logged.
  virtual QCoro::Task<std::optional<Json>> get(std::string url) = 0;
  // JSON POST of `body`; the answer as for get. Never cancelled by cancel().
  virtual QCoro::Task<std::optional<Json>> post(std::string url, Json body) = 0;
  // The response's content-length (0 without one) on status 200. A failure goes to `onError`.
  virtual QCoro::Task<std::optional<int64_t>> getContentLength(std::string url, HttpErrorCallback onError) = 0;
  // Streams the body to `path` (parents created) and returns true on status 200, which replaces
  // what was there, or on 206 when the answer continues the bytes `resume` names (asked for with
  // Range, guarded by If-Range); progress counts every byte at `path`. A finished file whose size
  // differs from the size announced is removed and fails. On false the bytes stored stay at
  // `path` when the answer had a validator, so that a later call can continue them; otherwise no
  // file is left. A failure goes to `onError`.
  virtual QCoro::Task<bool> download(std::string url, std::string path, HttpProgressCallback onReceiveProgress,
                                     HttpErrorCallback onError, DownloadResume resume) = 0;

  // Cancels the current token: GET, HEAD and downloads on it end, later ones fail at once.
  virtual void cancel() = 0;
  // Replaces a cancelled token by a live one; does nothing while the token is live.
  virtual void resume() = 0;
};

// All HTTP traffic of the service worker goes through this one service.
class HttpService {
 public:
  // A cancellation lifts itself after this long, should nobody resume.
  static constexpr int64_t resumeAfterMs = 200000;

  explicit HttpService(std::shared_ptr<HttpServiceProvider> provider) : provider_(std::move(provider)) {}
  ~HttpService();
  HttpService(const HttpService&) = delete;
  HttpService& operator=(const HttpService&) = delete;

  HttpServiceProvider& provider() const { return *provider_; }

  QCoro::Task<std::optional<Json>> get(std::string url) { return provider_->get(std::move(url)); }
  QCoro::Task<std::optional<Json>> post(std::string url, Json body) {
    return provider_->post(std::move(url), std::move(body));
  }
  QCoro::Task<std::optional<int64_t>> getContentLength(std::string url, HttpErrorCallback onError) {
    return provider_->getContentLength(std::move(url), std::move(onError));
  }
  QCoro::Task<bool> download(std::string url, std::string path, HttpProgressCallback onReceiveProgress,
                             HttpErrorCallback onError, DownloadResume resume = {}) {
    return provider_->download(std::move(url), std::move(path), std::move(onReceiveProgress), std::move(onError),
                               std::move(resume));
  }

  // Cancels the provider's token and resumes it resumeAfterMs later on the side's clock (a
  // later cancel restarts that wait).
  void cancel();
  void resume() { provider_->resume(); }

 private:
  std::shared_ptr<HttpServiceProvider> provider_;
  std::shared_ptr<Timer> resumeTimer_;
};

}  // namespace korvanta

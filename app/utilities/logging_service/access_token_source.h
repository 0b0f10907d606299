#pragma once

#include <QCoroTask>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "utilities/logging_service/service_account.h"

namespace korvanta {

class LoggingHttp;

// Access tokens of a service account for one scope, by the OAuth 2.0 JWT-bearer grant against
// the key's "token_uri". A token is kept until shortly before it expires, on the side's clock.
class AccessTokenSource {
 public:
  // A token is renewed this long before the end of its life.
  static constexpr int64_t refreshMarginMs = 60000;
  // The life of a token whose answer does not tell it (the assertion's own lifetime).
  static constexpr int64_t defaultLifetimeS = 3600;

  AccessTokenSource(ServiceAccount account, std::string scope, std::shared_ptr<LoggingHttp> http);

  // The kept token while it is still good to use; none when it is time to refresh.
  std::optional<std::string> current() const;
  // Requests a new token; false when the key cannot sign or the endpoint refuses. Logs nothing.
  // The source must live until it completes.
  QCoro::Task<bool> refresh();
  // Forgets the kept token (the API turned it down).
  void invalidate() { token_.reset(); }

 private:
  ServiceAccount account_;
  std::string scope_;
  std::shared_ptr<LoggingHttp> http_;
  std::optional<std::string> token_;
  int64_t renewAtMs_ = 0;
};

}  // namespace korvanta

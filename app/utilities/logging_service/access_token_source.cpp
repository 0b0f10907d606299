/*
 * Trades a signed assertion for a bearer token and keeps the token together with the time until
 * which it is handed out. refresh() signs, posts, checks the answer and only then stores both
 * values, so a refresh that fails leaves the earlier pair as it was. current() just compares the
 * clock and never sends a request, so a caller awaits refresh() and then reads current() again.
 */
#include "utilities/logging_service/access_token_source.h"

#include <QUrl>
#include <algorithm>

#include "runtime/side.h"
#include "utilities/json_text.h"
#include "utilities/logging_service/logging_http.h"

namespace korvanta {

namespace {

constexpr char kGrantType[] = "urn:ietf:params:oauth:grant-type:jwt-bearer";

}  // namespace

AccessTokenSource::AccessTokenSource(ServiceAccount account, std::string scope, std::shared_ptr<LoggingHttp> http)
    : account_(std::move(account)), scope_(std::move(scope)), http_(std::move(http)) {}

std::optional<std::string> AccessTokenSource::current() const {
  if (!token_ || Side::current().clock().elapsedMs() >= renewAtMs_) return std::nullopt;
  return token_;
}

QCoro::Task<bool> AccessTokenSource::refresh() {
  auto& clock = Side::current().clock();
  const auto assertion = account_.assertion(scope_, clock.wallNow());
  if (!assertion) co_return false;
  const QByteArray form = "grant_type=" + QUrl::toPercentEncoding(kGrantType) +
                          "&assertion=" + QUrl::toPercentEncoding(QString::fromStdString(*assertion));
  const auto requestedAtMs = clock.elapsedMs();
  const LoggingHttpOutcome outcome =
      co_await http_->post(account_.tokenUri, QByteArrayLiteral("application/x-www-form-urlencoded"), form);
  if (!outcome.ok()) co_return false;

  const Json answer = parseJson(outcome.body.toStdString(), false);
  if (!answer.is_object()) co_return false;
  const auto token = answer.find("access_token");
  // is_string() must come before get_ref, which throws for a value of another type.
  if (token == answer.end() || !token->is_string() || token->get_ref<const std::string&>().empty()) {
    co_return false;
  }
  int64_t lifetimeS = defaultLifetimeS;
  if (const auto expires = answer.find("expires_in"); expires != answer.end()) {
    if (!expires->is_number_integer() || expires->get<int64_t>() <= 0) co_return false;
    // Capped so that the arithmetic below cannot overflow; no token lives a year anyway.
    lifetimeS = std::min<int64_t>(expires->get<int64_t>(), 365LL * 24 * 3600);
  }
  // The default 3600 s gives max(3540000, 1800000), so the token is kept for 3540000 ms. For 90 s
  // the margin would leave 30000 ms and half the life, 45000 ms, wins.
  const int64_t lifetimeMs = lifetimeS * 1000;
  // Counted from the request, not the answer: the token's life began before it arrived.
  renewAtMs_ = requestedAtMs + std::max(lifetimeMs - refreshMarginMs, lifetimeMs / 2);
  token_ = token->get<std::string>();
  co_return true;
}

}  // namespace korvanta

#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/json.h"

namespace korvanta {

// A Google service-account key, with its secret members already deciphered.
struct ServiceAccount {
  // How long a signed assertion is valid (the longest the token endpoint accepts).
  static constexpr std::chrono::seconds assertionLifetime{3600};

  std::string clientEmail;
  std::string clientId;
  std::string privateKey;  // PEM text
  std::string privateKeyId;
  std::string tokenUri;

  // None unless `key` is a service-account key in its published JSON form: "type"
  // "service_account" and text members "client_email", "client_id", "private_key",
  // "private_key_id" and "token_uri".
  static std::optional<ServiceAccount> fromJson(const Json& key);

  // The JWT of the OAuth 2.0 JWT-bearer grant for `scope`, issued at `now` and signed RS256 with
  // the private key. None when the key is not an RSA private key in PEM form.
  std::optional<std::string> assertion(std::string_view scope, std::chrono::system_clock::time_point now) const;
};

}  // namespace korvanta

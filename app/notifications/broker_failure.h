#pragma once

#include <optional>
#include <string>

namespace korvanta {

// Why a connection to the broker failed, sorted into the causes an operator acts on.
enum class BrokerFailureCause {
  untrustedCertificate,  // the broker's certificate does not lead to a trusted issuer
  hostNameMismatch,      // the certificate is trusted but issued for another name
  handshakeFailed,       // TLS broke off for another reason (protocol, cipher, plain listener)
  connectionRefused,     // nothing accepts connections at the host and port
  badCredentials,        // the broker refused the user name or password
  other,
};

struct BrokerFailure {
  BrokerFailureCause cause = BrokerFailureCause::other;
  // The library's and OpenSSL's own words.
  std::string detail;

  // One line: the cause in words, then the detail.
  std::string text() const;
};

// From the broker's refusal (its CONNACK return code), or else the library's result code and
// error messages of a connection that could not be opened or ended before it was accepted.
BrokerFailure classifyBrokerFailure(std::optional<int> connackCode, std::optional<int> libraryCode,
                                    const std::string& errors);

}  // namespace korvanta

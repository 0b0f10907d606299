/*
 * Turns what is known about a failed broker connection into one cause and a line of text. The
 * broker's own return code, when there is one, decides alone; otherwise the collected error
 * messages are searched for known phrases, with the library's result code as a second clue. The
 * first match wins, so the order of the tests matters.
 */
#include "notifications/broker_failure.h"

#include <mosquitto.h>

namespace korvanta {
namespace {

bool holds(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

const char* words(BrokerFailureCause cause) {
  switch (cause) {
    case BrokerFailureCause::untrustedCertificate:
      return "the broker's certificate is not trusted";
    case BrokerFailureCause::hostNameMismatch:
      return "the broker's certificate is for another host name";
    case BrokerFailureCause::handshakeFailed:
      return "the TLS handshake failed";
    case BrokerFailureCause::connectionRefused:
      return "the connection was refused (no broker listens there)";
    case BrokerFailureCause::badCredentials:
      return "the broker refused the user name or password";
    case BrokerFailureCause::other:
      return "the connection failed";
  }
  return "the connection failed";
}

}  // namespace

std::string BrokerFailure::text() const { return detail.empty() ? words(cause) : std::string(words(cause)) + ": " + detail; }

BrokerFailure classifyBrokerFailure(std::optional<int> connackCode, std::optional<int> libraryCode,
                                    const std::string& errors) {
  if (connackCode) {
    // 4: bad user name or password, 5: not authorised (what mosquitto answers for a wrong password).
    const bool credentials = *connackCode == 4 || *connackCode == 5;
    return {credentials ? BrokerFailureCause::badCredentials : BrokerFailureCause::other,
            mosquitto_connack_string(*connackCode)};
  }
  // Without a library code the messages alone decide, since MOSQ_ERR_UNKNOWN matches none of the
  // codes tested below.
  const int code = libraryCode.value_or(MOSQ_ERR_UNKNOWN);
  std::string detail = errors.empty() ? mosquitto_strerror(code) : errors;
  // libmosquitto checks the name itself, after OpenSSL has found the issuer trusted.
  if (holds(errors, "host name verification failed")) return {BrokerFailureCause::hostNameMismatch, detail};
  // Must come before the handshake test: OpenSSL's message for this usually contains "SSL" as well
  // and would be sorted there.
  if (holds(errors, "certificate verify failed")) return {BrokerFailureCause::untrustedCertificate, detail};
  if (code == MOSQ_ERR_TLS || code == MOSQ_ERR_TLS_HANDSHAKE || holds(errors, "OpenSSL") || holds(errors, "SSL")) {
    return {BrokerFailureCause::handshakeFailed, detail};
  }
  // A failed system call can arrive as MOSQ_ERR_ERRNO with its reason only in the text, which the
  // code alone would miss.
  if (holds(errors, "Connection refused") || code == MOSQ_ERR_CONN_REFUSED) {
    return {BrokerFailureCause::connectionRefused, detail};
  }
  return {BrokerFailureCause::other, detail};
}

}  // namespace korvanta

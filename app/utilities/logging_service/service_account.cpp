/*
 * Turns a service-account key held as JSON into a signed JWT. fromJson checks the members and
 * yields an account only when all of them are usable. assertion then encodes a header and claims,
 * has signRs256 sign that text, and appends the signature as the third part. Failures travel up as
 * an empty optional that doesn't say which step failed. Nothing is kept between calls, so the PEM
 * key is parsed again for each assertion.
 */
#include "utilities/logging_service/service_account.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QByteArray>
#include <memory>

namespace korvanta {

namespace {

std::optional<std::string> text(const Json& key, const char* name) {
  const auto found = key.find(name);
  // An empty string counts as missing, so callers need only one test.
  if (found == key.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) return std::nullopt;
  return found->get<std::string>();
}

// JWT parts carry no padding: a 256-byte signature becomes 342 characters, not 344.
QByteArray base64Url(const QByteArray& bytes) {
  return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray base64Url(const Json& value) {
  return base64Url(QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

// An encrypted key would otherwise make OpenSSL ask for its passphrase on the terminal.
int noPassphrase(char*, int, int, void*) { return 0; }

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

std::optional<QByteArray> signRs256(const std::string& pem, const QByteArray& data) {
  // The BIO reads straight from `pem` without copying it, so `pem` must outlive it.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return std::nullopt;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
  std::optional<QByteArray> signature;
  size_t length = 0;
  // An EC key would also sign here, but the result would not be RS256. The checks run left to
  // right, so a null key or context never reaches the signing calls.
  if (key && EVP_PKEY_is_a(key.get(), "RSA") && context &&
      EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
      EVP_DigestSignUpdate(context.get(), data.constData(), static_cast<size_t>(data.size())) == 1 &&
      EVP_DigestSignFinal(context.get(), nullptr, &length) == 1) {
    // The first Final call gives only an upper bound; the second writes the bytes and sets the
    // real length.
    QByteArray bytes(static_cast<qsizetype>(length), '\0');
    if (EVP_DigestSignFinal(context.get(), reinterpret_cast<unsigned char*>(bytes.data()), &length) == 1) {
      bytes.resize(static_cast<qsizetype>(length));
      signature = std::move(bytes);
    }
  }
  // Leave nothing of this failure for the next user of OpenSSL on this thread to find.
  ERR_clear_error();
  return signature;
}

}  // namespace

std::optional<ServiceAccount> ServiceAccount::fromJson(const Json& key) {
  // A missing "type" gives an empty optional, which also compares unequal and is rejected.
  if (!key.is_object() || text(key, "type") != "service_account") return std::nullopt;
  auto clientEmail = text(key, "client_email");
  auto clientId = text(key, "client_id");
  auto privateKey = text(key, "private_key");
  auto privateKeyId = text(key, "private_key_id");
  auto tokenUri = text(key, "token_uri");
  if (!clientEmail || !clientId || !privateKey || !privateKeyId || !tokenUri) return std::nullopt;
  return ServiceAccount{std::move(*clientEmail), std::move(*clientId), std::move(*privateKey),
                        std::move(*privateKeyId), std::move(*tokenUri)};
}

std::optional<std::string> ServiceAccount::assertion(std::string_view scope,
                                                     std::chrono::system_clock::time_point now) const {
  const int64_t issued = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const Json header = {{"alg", "RS256"}, {"typ", "JWT"}, {"kid", privateKeyId}};
  // Times are whole seconds: issued at 1700000000, it expires at 1700003600.
  const Json claims = {{"iss", clientEmail},
                       {"scope", std::string(scope)},
                       {"aud", tokenUri},
                       {"iat", issued},
                       {"exp", issued + assertionLifetime.count()}};
  const QByteArray signingInput = base64Url(header) + '.' + base64Url(claims);
  const auto signature = signRs256(privateKey, signingInput);
  if (!signature) return std::nullopt;
  // Reuses the exact text that was signed, since any changed byte would invalidate the signature.
  return (signingInput + '.' + base64Url(*signature)).toStdString();
}

}  // namespace korvanta

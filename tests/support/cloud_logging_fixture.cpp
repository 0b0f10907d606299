/*
 * Plays the token and log-writing endpoints for a client under test and keeps what it received.
 * The constructor makes the key material and registers two routes whose handlers record a request
 * first and then either answer it or put its exchange aside. Held exchanges wait until release()
 * answers them by the same functions as immediate ones. The client signs with the private key
 * handed out by serviceAccountKey(), and the token route verifies with the same key pair. Status
 * and hold settings are read as requests come in or are answered, so a test can change them
 * between requests.
 */
#include "support/cloud_logging_fixture.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <QUrlQuery>
#include <algorithm>
#include <stdexcept>

namespace korvanta::testing {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// One key pair for the whole run: making a 2048-bit key takes a while.
EVP_PKEY* keyPair() {
  // Made at the first call and owned by this static until the program ends, so callers must not
  // free the pointer they get.
  static Pkey key(EVP_RSA_gen(2048));
  if (!key) throw std::runtime_error("cannot make an RSA key");
  return key.get();
}

std::string privateKeyPem() {
  // Writes to memory with no cipher and no passphrase, so the PEM text itself is not encrypted;
  // encipher() does that later for the whole text.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!PEM_write_bio_PrivateKey(bio.get(), keyPair(), nullptr, nullptr, 0, nullptr, nullptr)) {
    throw std::runtime_error("cannot write the private key");
  }
  // Points into the BIO's own buffer, which is not null-terminated and goes away with the BIO. The
  // text is therefore copied by length before returning.
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(length));
}

// Decodes strictly: one illegal character gives an empty result rather than a partial one, so a
// damaged token part then fails to parse or to verify.
QByteArray fromBase64Url(const QByteArray& text) {
  auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::Base64UrlEncoding |
                                                          QByteArray::OmitTrailingEquals |
                                                          QByteArray::AbortOnBase64DecodingErrors);
  return decoded ? *decoded : QByteArray();
}

// Checks the signature over the text exactly as sent, the two encoded parts with their dot, not
// over the decoded JSON. Only a result of 1 counts as valid, since OpenSSL reports a mismatch and
// an error with other values.
bool verifyRs256(const QByteArray& signingInput, const QByteArray& signature) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  return context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, keyPair()) == 1 &&
         EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                          static_cast<size_t>(signature.size()),
                          reinterpret_cast<const unsigned char*>(signingInput.constData()),
                          static_cast<size_t>(signingInput.size())) == 1;
}

// Broken text gives a discarded value instead of an exception, so a bad request is recorded and
// does not end the test run.
Json parsed(const QByteArray& text) { return Json::parse(text.toStdString(), nullptr, false); }

// The name must be given in lower case, as the fixture stores it; an absent header gives an empty
// string.
std::string header(const HttpFixture::Request& request, const std::string& name) {
  const auto found = request.headers.find(name);
  return found == request.headers.end() ? std::string() : found->second;
}

}  // namespace

std::string encipher(const std::string& plain, const std::string& key, const std::string& iv) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // Padding adds 1 to 16 bytes, so 32 spare bytes are enough. The 21 characters of the client id,
  // for instance, become 32 bytes and then 44 characters of Base64.
  QByteArray out(static_cast<qsizetype>(plain.size() + 32), '\0');
  int written = 0;
  int last = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  // The lengths are checked before the pointers are passed on, because OpenSSL reads 16 bytes from
  // each without knowing how long the strings are.
  if (!context || key.size() != 16 || iv.size() != 16 ||
      EVP_EncryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(iv.data())) != 1 ||
      EVP_EncryptUpdate(context.get(), bytes, &written, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), bytes + written, &last) != 1) {
    throw std::runtime_error("cannot encipher");
  }
  // Drops the unused rest of the buffer, which would otherwise be encoded as extra zero bytes.
  out.resize(written + last);
  return out.toBase64().toStdString();
}

FakeCloudLogging::FakeCloudLogging() {
  secrets_.privateKey = privateKeyPem();
  // The handlers capture this object, so it must stay at its address while the server can call
  // them.
  server_.route(kTokenPath, [this](const auto& exchange) {
    const auto& request = exchange->request();
    TokenRequest seen;
    seen.contentType = header(request, "content-type");
    const QUrlQuery form(QString::fromUtf8(request.body));
    seen.grantType = form.queryItemValue("grant_type", QUrl::FullyDecoded).toStdString();
    const QByteArray jwt = form.queryItemValue("assertion", QUrl::FullyDecoded).toUtf8();
    const QList<QByteArray> parts = jwt.split('.');
    // Anything but three parts leaves header and claims null and the signature invalid. The
    // outcome is only recorded: the answer depends on tokenStatus, so a test has to check
    // signatureValid itself.
    if (parts.size() == 3) {
      seen.header = parsed(fromBase64Url(parts[0]));
      seen.claims = parsed(fromBase64Url(parts[1]));
      seen.signatureValid = verifyRs256(parts[0] + '.' + parts[1], fromBase64Url(parts[2]));
    }
    tokenRequests_.push_back(std::move(seen));
    if (holdTokens) {
      heldTokens_.push_back(exchange);
    } else {
      answerToken(exchange);
    }
  });
  server_.route(kEntriesPath, [this](const auto& exchange) {
    const auto& request = exchange->request();
    writes_.push_back({header(request, "authorization"), header(request, "content-type"), request.body,
                       parsed(request.body)});
    // Counted as open even when it is answered at once, so the peak is at least 1 after any write.
    heldWrites_.push_back(exchange);
    peakOpenWrites_ = std::max(peakOpenWrites_, heldWrites_.size());
    if (!holdEntries) {
      // Removes the exchange just added and leaves older held ones waiting. With two held and
      // holdEntries then switched off, a third write raises the peak to 3, is answered, and two
      // stay open. It goes before the answer so that openWrites() no longer counts it.
      heldWrites_.pop_back();
      answerWrite(exchange);
    }
  });
}

FakeCloudLogging::~FakeCloudLogging() = default;

// The same key and IV serve all three enciphered members. The token address is this server's own,
// so a client that follows the key asks here for its token.
Json FakeCloudLogging::serviceAccountKey(const std::string& aesKey, const std::string& aesIv) const {
  return Json{{"type", "service_account"},
              {"project_id", "korvanta-player"},
              {"private_key_id", encipher(secrets_.privateKeyId, aesKey, aesIv)},
              {"private_key", encipher(secrets_.privateKey, aesKey, aesIv)},
              {"client_email", kClientEmail},
              {"client_id", encipher(secrets_.clientId, aesKey, aesIv)},
              {"auth_uri", "https://accounts.google.com/o/oauth2/auth"},
              {"token_uri", tokenUrl()},
              {"auth_provider_x509_cert_url", "https://www.googleapis.com/oauth2/v1/certs"}};
}

void FakeCloudLogging::release() {
  // Each list is emptied before its exchanges are answered, so a request that arrives meanwhile
  // goes into a fresh list and does not disturb the loop. The hold flags stay as they are, and
  // later requests are held again if these are still set.
  for (const auto& exchange : std::exchange(heldTokens_, {})) answerToken(exchange);
  for (const auto& exchange : std::exchange(heldWrites_, {})) answerWrite(exchange);
}

void FakeCloudLogging::answerToken(const std::shared_ptr<HttpFixture::Exchange>& exchange) {
  // A refusal returns before the counter moves, so token numbers count granted tokens only and
  // lastToken() still names the last one given out.
  if (tokenStatus != 200) {
    exchange->respond(tokenStatus, {{"Content-Type", "application/json"}}, R"({"error":"invalid_grant"})");
    return;
  }
  Json answer = {{"access_token", "token-" + std::to_string(++issued_)}, {"token_type", "Bearer"}};
  if (expiresIn) answer["expires_in"] = *expiresIn;
  exchange->respond(200, {{"Content-Type", "application/json"}}, QByteArray::fromStdString(answer.dump()));
}

// Counts insertIds only when the write is accepted. A batch refused once and then accepted counts
// 1 for each entry; one accepted twice counts 2.
void FakeCloudLogging::answerWrite(const std::shared_ptr<HttpFixture::Exchange>& exchange) {
  if (entriesStatus == 200) {
    const Json body = parsed(exchange->request().body);
    // A body of another shape is still answered with the set status; it just adds nothing to the
    // counts.
    if (body.is_object() && body.contains("entries") && body["entries"].is_array()) {
      for (const Json& entry : body["entries"]) {
        if (entry.is_object() && entry.contains("insertId") && entry["insertId"].is_string()) {
          ++insertIds_[entry["insertId"].get<std::string>()];
        }
      }
    }
  }
  exchange->respond(entriesStatus, {{"Content-Type", "application/json"}}, entriesStatus == 200 ? "{}" : R"({"error":{}})");
}

}  // namespace korvanta::testing

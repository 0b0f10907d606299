#pragma once

#include <QByteArray>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/event.h"
#include "support/http_fixture.h"

namespace korvanta::testing {

// Google's side of remote logging on 127.0.0.1: an OAuth 2.0 token endpoint that checks the
// JWT-bearer assertion against the public half of a key pair made here, and an entries.write
// endpoint that records every request. Answers can be refused, or held until release().
class FakeCloudLogging {
 public:
  static constexpr char kTokenPath[] = "/token";
  static constexpr char kEntriesPath[] = "/v2/entries:write";

  // What the token endpoint saw of one request.
  struct TokenRequest {
    std::string contentType;
    std::string grantType;
    Json header;  // the JWT's, null when it does not decode
    Json claims;
    bool signatureValid = false;
  };

  // One entries.write request.
  struct Write {
    std::string authorization;
    std::string contentType;
    QByteArray body;
    Json json;  // the body parsed (insertion order kept), null when it is not JSON
  };

  // The plain texts of the three members the server enciphers.
  struct Secrets {
    std::string privateKeyId = "5f1c0a9e7d3b4c2a8e6f0d1b3a5c7e9f2b4d6a8c";
    std::string privateKey;  // PKCS#8 PEM of the fixture's RSA key
    std::string clientId = "104857600123456789012";
  };
  static constexpr char kClientEmail[] = "player-log@korvanta-player.iam.gserviceaccount.com";

  FakeCloudLogging();
  ~FakeCloudLogging();

  std::string tokenUrl() const { return server_.url(kTokenPath); }
  std::string entriesUrl() const { return server_.url(kEntriesPath); }
  const Secrets& secrets() const { return secrets_; }

  // A service-account key in its published JSON form whose three secret members are enciphered
  // with AES-128-CBC under `aesKey` and `aesIv`, as the server sends them.
  Json serviceAccountKey(const std::string& aesKey, const std::string& aesIv) const;

  // Token answers: status, and "expires_in" (none leaves it out). Tokens are "token-1", "token-2"...
  int tokenStatus = 200;
  std::optional<long long> expiresIn = 3599;
  bool holdTokens = false;
  // Entries answers.
  int entriesStatus = 200;
  bool holdEntries = false;
  // Answers what is held, with the current statuses.
  void release();

  const std::vector<TokenRequest>& tokenRequests() const { return tokenRequests_; }
  const std::vector<Write>& writes() const { return writes_; }
  // Entries requests received and not answered yet, and the most there ever were at once.
  std::size_t openWrites() const { return heldWrites_.size(); }
  std::size_t peakOpenWrites() const { return peakOpenWrites_; }
  // The insertIds of the entries of writes answered with 200, each with how often it came: the
  // log stores an entry once per insertId, so a count above 1 is a batch sent again.
  const std::map<std::string, int>& insertIds() const { return insertIds_; }
  std::string lastToken() const { return "token-" + std::to_string(issued_); }

 private:
  void answerToken(const std::shared_ptr<HttpFixture::Exchange>& exchange);
  void answerWrite(const std::shared_ptr<HttpFixture::Exchange>& exchange);

  HttpFixture server_;
  Secrets secrets_;
  std::vector<TokenRequest> tokenRequests_;
  std::vector<Write> writes_;
  std::vector<std::shared_ptr<HttpFixture::Exchange>> heldTokens_;
  std::vector<std::shared_ptr<HttpFixture::Exchange>> heldWrites_;
  std::size_t peakOpenWrites_ = 0;
  int issued_ = 0;
  std::map<std::string, int> insertIds_;
};

// AES-128-CBC with PKCS7 padding, as one line of standard Base64 (the server's enciphering).
std::string encipher(const std::string& plain, const std::string& key, const std::string& iv);

}  // namespace korvanta::testing

#include "utilities/encryption.h"

#include <openssl/evp.h>

#include <QByteArray>
#include <QString>
#include <memory>

#include "runtime/side.h"

namespace korvanta {
namespace {

constexpr size_t kAesBytes = Encryption::kKeyBytes;

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// Strict RFC 4648: standard alphabet, padded to a multiple of four characters, nothing else.
std::optional<QByteArray> fromBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  auto decoded = QByteArray::fromBase64Encoding(
      QByteArray(text.data(), static_cast<qsizetype>(text.size())),
      QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return decoded.decoded;
}

}  // namespace

std::optional<std::string> Encryption::decrypt(std::string_view text) {
  const Config& config = Side::current().config();
  return decrypt(text, config.aesKey, config.aesIv);
}

std::optional<std::string> Encryption::decrypt(std::string_view text, std::string_view key, std::string_view iv) {
  if (key.size() != kAesBytes || iv.size() != kAesBytes) return std::nullopt;
  const std::optional<QByteArray> cipherText = fromBase64(text);
  // An empty text holds no block; OpenSSL would fail on it too, but only at the final step.
  if (!cipherText || cipherText->isEmpty() || cipherText->size() % kAesBytes != 0) return std::nullopt;

  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
  if (!context) return std::nullopt;
  const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
  const auto* ivBytes = reinterpret_cast<const unsigned char*>(iv.data());
  // PKCS7 padding is EVP's default and is checked by the final step.
  if (EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, keyBytes, ivBytes) != 1) return std::nullopt;

  QByteArray plain(cipherText->size() + static_cast<qsizetype>(kAesBytes), Qt::Uninitialized);
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  int written = 0;
  if (EVP_DecryptUpdate(context.get(), out, &written, reinterpret_cast<const unsigned char*>(cipherText->constData()),
                        static_cast<int>(cipherText->size())) != 1) {
    return std::nullopt;
  }
  int finalWritten = 0;
  if (EVP_DecryptFinal_ex(context.get(), out + written, &finalWritten) != 1) return std::nullopt;
  plain.truncate(written + finalWritten);

  // fromUtf8 replaces every malformed sequence by U+FFFD.
  return QString::fromUtf8(plain).toStdString();
}

}  // namespace korvanta

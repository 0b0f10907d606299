#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/config.h"

namespace korvanta {

// Deciphers the secrets that the server sends inside the device settings: Base64 text of a
// UTF-8 string enciphered with AES-128 in CBC mode with PKCS7 padding. The player never
// enciphers anything.
class Encryption {
 public:
  // AES-128: the key and the IV are 16 bytes each, as the deployment settings give them.
  static constexpr std::size_t kKeyBytes = Config::kAesBytes;

  // With the key and IV of the current side's deployment settings (aes_key, aes_iv). None when
  // a setting is missing or is not 16 bytes long, and on any failure of decrypt(text, key, iv).
  static std::optional<std::string> decrypt(std::string_view text);

  // `key` and `iv` are the 16 raw bytes each. Malformed UTF-8 in the result is replaced by
  // U+FFFD. None when the text is not standard padded Base64, its bytes are not a whole number
  // of blocks, or the padding is not PKCS7. Failures are silent: the callers treat none as a
  // missing value, and nothing here may leak a secret into a log.
  static std::optional<std::string> decrypt(std::string_view text, std::string_view key, std::string_view iv);
};

}  // namespace korvanta

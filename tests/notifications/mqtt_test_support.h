#pragma once

// Helpers shared by the command channel suites: the deployment settings that decipher, a
// server-side encipherment, and a reader of the CONNECT packet a client sent.

#include <openssl/evp.h>

#include <QByteArray>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/event.h"
#include "support/virtual_side.h"
#include "runtime/config.h"

namespace korvanta::testing {

inline constexpr const char* kAesKey = "0123456789abcdef";
inline constexpr const char* kAesIv = "fedcba9876543210";

inline Config cipherConfig() {
  Config config;
  config.aesKey = kAesKey;
  config.aesIv = kAesIv;
  return config;
}

// What the server sends for an enciphered secret: Base64 of AES-128-CBC with PKCS7 padding.
inline std::string encipher(const std::string& plain) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  std::string out(plain.size() + 32, '\0');
  int written = 0;
  int last = 0;
  EVP_EncryptInit_ex(context, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(kAesKey),
                     reinterpret_cast<const unsigned char*>(kAesIv));
  EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &written,
                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(context, reinterpret_cast<unsigned char*>(out.data()) + written, &last);
  EVP_CIPHER_CTX_free(context);
  out.resize(static_cast<size_t>(written + last));
  return QByteArray::fromStdString(out).toBase64().toStdString();
}

// The fields of an MQTT CONNECT packet.
struct ConnectPacket {
  std::string protocol;
  int level = 0;
  int flags = 0;
  int keepAlive = 0;
  std::string clientId;
  std::optional<std::string> willTopic;
  std::optional<std::string> willMessage;
  std::optional<std::string> user;
  std::optional<std::string> password;

  bool cleanSession() const { return flags & 0x02; }
  int willQos() const { return (flags >> 3) & 0x03; }
  bool willRetain() const { return flags & 0x20; }
};

// The CONNECT packet at the start of what a client sent; none when the bytes are not one.
inline std::optional<ConnectPacket> readConnect(const QByteArray& bytes) {
  size_t at = 0;
  const auto size = static_cast<size_t>(bytes.size());
  auto byte = [&]() -> std::optional<int> {
    if (at >= size) return std::nullopt;
    return static_cast<uint8_t>(bytes[static_cast<qsizetype>(at++)]);
  };
  auto number = [&]() -> std::optional<int> {
    auto high = byte();
    auto low = byte();
    if (!high || !low) return std::nullopt;
    return (*high << 8) | *low;
  };
  auto text = [&]() -> std::optional<std::string> {
    auto length = number();
    if (!length || at + static_cast<size_t>(*length) > size) return std::nullopt;
    std::string value = bytes.mid(static_cast<qsizetype>(at), *length).toStdString();
    at += static_cast<size_t>(*length);
    return value;
  };
  if (byte() != 0x10) return std::nullopt;
  for (int i = 0; i < 4; ++i) {  // remaining length
    auto part = byte();
    if (!part) return std::nullopt;
    if (!(*part & 0x80)) break;
  }
  ConnectPacket packet;
  auto protocol = text();
  auto level = byte();
  auto flags = byte();
  auto keepAlive = number();
  auto clientId = text();
  if (!protocol || !level || !flags || !keepAlive || !clientId) return std::nullopt;
  packet.protocol = *protocol;
  packet.level = *level;
  packet.flags = *flags;
  packet.keepAlive = *keepAlive;
  packet.clientId = *clientId;
  if (packet.flags & 0x04) {
    packet.willTopic = text();
    packet.willMessage = text();
  }
  if (packet.flags & 0x80) packet.user = text();
  if (packet.flags & 0x40) packet.password = text();
  return packet;
}

// The messages of the LOGGING records sent so far.
inline std::vector<std::string> logMessages(const VirtualSide& side) {
  std::vector<std::string> messages;
  for (const auto& object : side.sender().logs()) messages.push_back(object.value("message", ""));
  return messages;
}

inline bool hasLog(const VirtualSide& side, const std::string& text) {
  for (const auto& message : logMessages(side)) {
    if (message.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace korvanta::testing

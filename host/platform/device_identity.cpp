#include "host/platform/device_identity.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <QByteArray>
#include <QtGlobal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace korvanta::platform {
namespace {

// This application's id: the message that the machine id keys. Fixed for good, or every player
// would change its identity.
constexpr DeviceIdentity::Id128 kAppId = {0x4b, 0x90, 0x84, 0xa6, 0x3a, 0xc3, 0x9c, 0x9b,
                                          0xee, 0x47, 0x4a, 0x2a, 0xf3, 0x38, 0xe2, 0x53};

// A machine id file and a DMI field are a few bytes; anything longer is not one.
constexpr std::streamsize kMaxFileBytes = 4096;

std::optional<std::string> readSmallFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text(static_cast<size_t>(kMaxFileBytes), '\0');
  file.read(text.data(), kMaxFileBytes);
  if (file.bad()) return std::nullopt;
  text.resize(static_cast<size_t>(file.gcount()));
  return text;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A DMI text without its line end and padding; null when unreadable or blank.
nlohmann::ordered_json dmiField(const std::filesystem::path& folder, const char* name) {
  auto text = readSmallFile((folder / name).string());
  if (!text) return nullptr;
  const auto end = text->find_last_not_of(" \t\r\n");
  const auto begin = text->find_first_not_of(" \t\r\n");
  if (end == std::string::npos) return nullptr;
  // Firmware strings are meant to be ASCII; other bytes are replaced rather than sent on as
  // text that is not UTF-8.
  std::string value = text->substr(begin, end - begin + 1);
  for (char& c : value) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
  }
  return value;
}

}  // namespace

std::optional<DeviceIdentity::Id128> DeviceIdentity::parseMachineId(const std::string& text) {
  std::string digits = text;
  if (!digits.empty() && digits.back() == '\n') digits.pop_back();
  if (digits.size() != 32) return std::nullopt;
  Id128 id{};
  for (size_t i = 0; i < id.size(); ++i) {
    const int high = hexValue(digits[2 * i]);
    const int low = hexValue(digits[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    id[i] = static_cast<uint8_t>(high << 4 | low);
  }
  // All zeros is what an uninitialised image carries: it would give every such machine one id.
  if (id == Id128{}) return std::nullopt;
  return id;
}

std::string DeviceIdentity::appSpecificId(const Id128& machineId) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), machineId.data(), static_cast<int>(machineId.size()), kAppId.data(), kAppId.size(), digest,
       &length);
  Id128 id{};
  std::copy_n(digest, id.size(), id.begin());
  id[6] = static_cast<uint8_t>((id[6] & 0x0f) | 0x40);  // version 4
  id[8] = static_cast<uint8_t>((id[8] & 0x3f) | 0x80);  // RFC 4122 variant
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", id[0],
                id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11], id[12], id[13], id[14],
                id[15]);
  return text;
}

nlohmann::ordered_json DeviceIdentity::read(const std::string& machineIdFile, const std::string& dmiFolder) {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  std::optional<Id128> machineId;
  if (auto text = readSmallFile(machineIdFile)) {
    machineId = parseMachineId(*text);
    // The file's content stays out of the log: it is the secret the id is keyed by.
    if (!machineId) qWarning("device identity: %s holds no machine id; no serial number", machineIdFile.c_str());
  } else {
    qWarning("device identity: cannot read %s; no serial number", machineIdFile.c_str());
  }
  record["serialNumber"] = machineId ? nlohmann::ordered_json(appSpecificId(*machineId)) : nullptr;
  const std::filesystem::path folder(dmiFolder);
  record["manufacturer"] = dmiField(folder, "sys_vendor");
  record["product"] = dmiField(folder, "product_name");
  record["board"] = dmiField(folder, "board_name");
  return record;
}

nlohmann::ordered_json DeviceIdentity::current() {
  const QByteArray chosen = qgetenv(kMachineIdVariable);
  return read(chosen.isEmpty() ? kMachineIdFile : chosen.toStdString(), kDmiFolder);
}

}  // namespace korvanta::platform

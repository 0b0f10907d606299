/*
 * Builds the JSON envelope of a command, makes the random names that tie a reply to it, and
 * unpacks the image a reply may carry.
 */
#include "command_message.h"

#include <QByteArray>

#include <random>

namespace korvanta::ctl {

nlohmann::ordered_json commandMessage(const std::string& event, const nlohmann::ordered_json& data,
                              const std::optional<nlohmann::ordered_json>& response, int64_t delayMs) {
  nlohmann::ordered_json command = {{"type", "EVENT"}, {"event", event}, {"data", data}};
  if (response) command["response"] = *response;
  command["delay"] = delayMs;
  return nlohmann::ordered_json::array({command});
}

std::string randomToken(int digits) {
  std::random_device device;
  std::uniform_int_distribution<int> digit(0, 15);
  std::string token;
  // The distribution includes both ends, 0 and 15, so a digit carries 4 random bits and a token of
  // 8 digits 32.
  for (int i = 0; i < digits; ++i) token += "0123456789abcdef"[digit(device)];
  return token;
}

std::optional<std::string> jpegFromDataUrl(std::string_view text) {
  constexpr std::string_view kPrefix = "data:image/jpeg;base64,";
  if (text.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  text.remove_prefix(kPrefix.size());
  // Without the abort option Qt skips invalid characters and would return a damaged image as if it
  // were whole.
  const auto decoded = QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                                      QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.isEmpty()) return std::nullopt;
  return decoded.decoded.toStdString();
}

}  // namespace korvanta::ctl

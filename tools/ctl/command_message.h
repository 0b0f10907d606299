#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace korvanta::ctl {

// A command message holding one command: [{"type":"EVENT","event":...,"data":...,
// "response":...,"delay":...}]; without a response the member is left out (no reply).
nlohmann::ordered_json commandMessage(const std::string& event, const nlohmann::ordered_json& data,
                              const std::optional<nlohmann::ordered_json>& response, int64_t delayMs);

// Random lower-case hex digits, for reply topics and request identifiers.
std::string randomToken(int digits = 16);

// The image bytes of a "data:image/jpeg;base64,..." text; none for any other text.
std::optional<std::string> jpegFromDataUrl(std::string_view text);

}  // namespace korvanta::ctl

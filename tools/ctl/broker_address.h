#pragma once

#include <QString>

#include <optional>
#include <string>

namespace korvanta {

// Where an MQTT broker listens, as the tools take it on their command line.
struct BrokerAddress {
  std::string host;
  int port = 1883;

  std::string text() const { return host + ":" + std::to_string(port); }
};

// "HOST:PORT", "HOST" (port 1883) or "[IPV6]:PORT"; none for anything else, or a port outside
// 1 to 65535.
std::optional<BrokerAddress> parseBrokerAddress(const QString& text);

}  // namespace korvanta

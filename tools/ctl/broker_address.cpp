/*
 * Splits a broker address typed on a command line into host and port, and answers malformed text
 * with an empty result instead of a reason.
 */
#include "broker_address.h"

namespace korvanta {

std::optional<BrokerAddress> parseBrokerAddress(const QString& text) {
  QString host = text;
  std::optional<QString> port;
  if (text.startsWith('[')) {
    const auto close = text.indexOf(']');
    if (close < 0) return std::nullopt;
    host = text.mid(1, close - 1);
    const QString rest = text.mid(close + 1);
    if (!rest.isEmpty() && !rest.startsWith(':')) return std::nullopt;
    if (!rest.isEmpty()) port = rest.mid(1);
  } else if (const auto colon = text.lastIndexOf(':'); colon >= 0) {
    host = text.left(colon);
    port = text.mid(colon + 1);
  }
  if (host.isEmpty()) return std::nullopt;
  BrokerAddress address{host.toStdString()};
  if (port) {
    bool ok = false;
    const uint number = port->toUInt(&ok);
    // toUInt clears ok for an empty text, so "host:" is refused, as are "host:0" and "host:65536".
    if (!ok || number == 0 || number > 65535) return std::nullopt;
    address.port = static_cast<int>(number);
  }
  return address;
}

}  // namespace korvanta

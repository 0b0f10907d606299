#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <variant>

#include "runtime/event.h"

namespace korvanta {

class SendPort;

// What travels between the two sides: an event, or the sending end of a port (the handshake).
using PortMessage = std::variant<Event, SendPort>;

namespace detail {
struct PortCore;
}

// The sending end of a port. Copyable; posting copies the message into the receiving side's
// event loop, in order.
class SendPort {
 public:
  SendPort() = default;
  void post(PortMessage message) const;
  bool isValid() const { return core_ != nullptr; }

 private:
  friend class ReceivePort;
  explicit SendPort(std::shared_ptr<detail::PortCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::PortCore> core_;
};

// The receiving end, owned by one side; messages are delivered on the thread that opened it.
class ReceivePort {
 public:
  using Handler = std::function<void(PortMessage&&)>;

  explicit ReceivePort(Handler handler);
  ~ReceivePort();
  ReceivePort(const ReceivePort&) = delete;
  ReceivePort& operator=(const ReceivePort&) = delete;

  SendPort sendPort() const { return SendPort(core_); }
  // Stops delivery; messages posted afterwards are dropped.
  void close();

 private:
  std::shared_ptr<detail::PortCore> core_;
};

}  // namespace korvanta

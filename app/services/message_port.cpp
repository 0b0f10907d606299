#include "services/message_port.h"

#include <QMetaObject>
#include <atomic>

namespace korvanta {
namespace detail {

struct PortCore {
  QObject* receiver = nullptr;  // lives on the receiving thread
  ReceivePort::Handler handler;
  std::atomic<bool> open{true};
};

}  // namespace detail

void SendPort::post(PortMessage message) const {
  if (!core_ || !core_->open.load()) return;
  auto core = core_;
  QMetaObject::invokeMethod(
      core->receiver,
      [core, message = std::move(message)]() mutable {
        if (core->open.load() && core->handler) core->handler(std::move(message));
      },
      Qt::QueuedConnection);
}

ReceivePort::ReceivePort(Handler handler) : core_(std::make_shared<detail::PortCore>()) {
  core_->receiver = new QObject();
  core_->handler = std::move(handler);
}

ReceivePort::~ReceivePort() {
  close();
  // Deleting the receiver also drops whatever is still queued for it.
  delete core_->receiver;
}

void ReceivePort::close() { core_->open.store(false); }

}  // namespace korvanta

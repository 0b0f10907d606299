#include "runtime/message_port.h"

#include <QMetaObject>
#include <atomic>
#include <unordered_map>
#include <vector>

namespace korvanta {
namespace detail {

struct PortCore {
  QObject* receiver = nullptr;  // lives on the receiving thread
  ReceivePort::Handler handler;
  std::atomic<bool> open{true};
};

}  // namespace detail

namespace {

using Batch = std::vector<PortMessage>;

void deliver(const std::shared_ptr<detail::PortCore>& core, Batch& batch) {
  for (auto& message : batch) {
    if (!core->open.load() || !core->handler) return;
    core->handler(std::move(message));
  }
}

// Messages posted on one thread wait in that thread's outbox until the thread's loop comes back
// round, and then cross to each receiver as one batch. Waking the other thread once per batch
// instead of once per message is what keeps a stream of log events cheap. Order per port stays
// the order of posting; the outbox belongs to its thread alone.
class Outbox {
 public:
  static Outbox& ofThisThread() {
    thread_local Outbox outbox;
    return outbox;
  }

  void add(const std::shared_ptr<detail::PortCore>& core, PortMessage&& message) {
    auto [it, fresh] = pending_.try_emplace(core.get());
    if (fresh) {
      it->second.core = core;
      order_.push_back(core.get());
    }
    it->second.batch.push_back(std::move(message));
    if (!flushQueued_) {
      flushQueued_ = true;
      QMetaObject::invokeMethod(&context_, [this] { flush(); }, Qt::QueuedConnection);
    }
  }

 private:
  struct Pending {
    std::shared_ptr<detail::PortCore> core;
    Batch batch;
  };

  void flush() {
    flushQueued_ = false;
    auto pending = std::move(pending_);
    auto order = std::move(order_);
    pending_.clear();
    order_.clear();
    for (auto* key : order) {
      auto& entry = pending[key];
      auto core = entry.core;
      if (!core->open.load()) continue;  // its receiver may be gone
      QMetaObject::invokeMethod(
          core->receiver, [core, batch = std::move(entry.batch)]() mutable { deliver(core, batch); },
          Qt::QueuedConnection);
    }
  }

  QObject context_;
  bool flushQueued_ = false;
  std::unordered_map<detail::PortCore*, Pending> pending_;
  std::vector<detail::PortCore*> order_;
};

}  // namespace

void SendPort::post(PortMessage message) const {
  if (!core_ || !core_->open.load()) return;
  Outbox::ofThisThread().add(core_, std::move(message));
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

#include "utilities/http_service/connection_status_singleton.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QObject>
#include <QString>
#include <coroutine>
#include <utility>
#include <vector>

#include "services/side.h"
#include "services/task.h"

namespace korvanta {
namespace {

// Awaits QHostInfo::lookupHost. Qt hands the answer to the calling thread's event loop; the
// context object drops the answer if the awaiting coroutine is gone by then.
class HostLookup {
 public:
  explicit HostLookup(QString name) : name_(std::move(name)) {}

  bool await_ready() const noexcept { return false; }

  bool await_suspend(std::coroutine_handle<> handle) {
    handle_ = handle;
    context_ = std::make_unique<QObject>();
    QHostInfo::lookupHost(name_, context_.get(), [this](const QHostInfo& info) {
      info_ = info;
      // Nothing of this awaiter may be touched after resuming: the coroutine may end and free it.
      if (suspended_) handle_.resume();
    });
    // A cached answer may already have come.
    suspended_ = !info_.has_value();
    return suspended_;
  }

  QHostInfo await_resume() { return std::move(*info_); }

 private:
  QString name_;
  std::coroutine_handle<> handle_;
  std::unique_ptr<QObject> context_;
  std::optional<QHostInfo> info_;
  bool suspended_ = false;
};

QCoro::Task<> checkKeepingAlive(std::shared_ptr<ConnectionStatusSingleton> self, LinkKind kind) {
  co_await self->checkConnection(kind);
}

}  // namespace

std::shared_ptr<ConnectionStatusSingleton> ConnectionStatusSingleton::instance() {
  ServiceLocator& locator = Side::current().locator();
  if (auto existing = locator.find<ConnectionStatusSingleton>()) return existing;
  auto created = std::make_shared<ConnectionStatusSingleton>(std::make_shared<SysfsLinkKindSource>());
  locator.registerSingleton(created);
  return created;
}

ConnectionStatusSingleton::ConnectionStatusSingleton(std::shared_ptr<LinkKindSource> connectivity)
    : connectivity_(std::move(connectivity)) {}

ConnectionStatusSingleton::~ConnectionStatusSingleton() {
  if (pollTimer_) pollTimer_->cancel();
}

void ConnectionStatusSingleton::initialize() {
  const LinkKind kind = connectivity_->current();
  if (!watchedKind_) {
    watchedKind_ = kind;
    schedulePoll();
  }
  spawn(checkKeepingAlive(shared_from_this(), kind));
}

QCoro::Task<bool> ConnectionStatusSingleton::checkConnection(std::optional<LinkKind> kind) {
  const LinkKind linkKind = kind ? *kind : connectivity_->current();
  bool connected = false;
  if (linkKind != LinkKind::none) {
    std::string host = activeHost_ ? activeHost_() : std::string();
    if (host.empty()) host = Side::current().config().fallbackHost;
    // Without a configured name there is nothing to prove resolution with, and no host that
    // nothing configured is ever contacted.
    if (!host.empty()) {
      const QHostInfo info = co_await HostLookup(QString::fromStdString(host));
      const QList<QHostAddress> addresses = info.addresses();
      connected = info.error() == QHostInfo::NoError && !addresses.isEmpty() && !addresses.first().isNull();
    }
  }
  // Compared with the value as it is now, not as it was before the lookup: a check that ended
  // meanwhile may have announced another value, and the listeners must end up with ours.
  if (connected_ != connected) {
    connected_ = connected;
    announce(linkKind, connected);
  }
  co_return connected;
}

ConnectionStatusSingleton::ListenerId ConnectionStatusSingleton::listen(Listener listener) {
  const ListenerId id = nextListenerId_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void ConnectionStatusSingleton::unlisten(ListenerId id) { listeners_.erase(id); }

void ConnectionStatusSingleton::connectionChange(LinkKind kind) {
  spawn(checkKeepingAlive(shared_from_this(), kind));
}

void ConnectionStatusSingleton::schedulePoll() {
  pollTimer_ = Side::current().clock().singleShot(kPollIntervalMs, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->poll();
  });
}

void ConnectionStatusSingleton::poll() {
  const LinkKind kind = connectivity_->current();
  if (kind != watchedKind_) {
    watchedKind_ = kind;
    connectionChange(kind);
  }
  schedulePoll();
}

void ConnectionStatusSingleton::announce(LinkKind kind, bool connected) {
  const Json change = {{"type", static_cast<int>(kind)}, {"connected", connected}};
  // A listener may add or remove listeners; only those still present get the change.
  std::vector<ListenerId> ids;
  ids.reserve(listeners_.size());
  for (const auto& [id, listener] : listeners_) ids.push_back(id);
  for (ListenerId id : ids) {
    auto it = listeners_.find(id);
    if (it == listeners_.end()) continue;
    Listener listener = it->second;  // it may remove itself while running
    listener(change);
  }
}

}  // namespace korvanta

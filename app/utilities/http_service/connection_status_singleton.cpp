#include "utilities/http_service/connection_status_singleton.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QObject>
#include <QString>
#include <utility>
#include <vector>

#include "runtime/notifier.h"
#include "runtime/side.h"
#include "runtime/task.h"
#include "runtime/wait.h"

namespace korvanta {
namespace {

// Looks `name` up with QHostInfo::lookupHost. The notifier is the answer's context: an answer
// that comes after the coroutine is gone is dropped.
QCoro::Task<QHostInfo> lookUp(QString name) {
  Notifier answered;
  QHostInfo info;
  // Made before the lookup starts: a cached answer may come at once.
  auto answer = waitForSignal(&answered, &Notifier::notified);
  QHostInfo::lookupHost(name, &answered, [&](const QHostInfo& found) {
    info = found;
    answered.notify();
  });
  co_await answer;
  co_return info;
}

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
      const QHostInfo info = co_await lookUp(QString::fromStdString(host));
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

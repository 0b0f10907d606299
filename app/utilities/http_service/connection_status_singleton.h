#pragma once

#include <QCoroTask>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "runtime/clock.h"
#include "runtime/event.h"
#include "utilities/http_service/link_kind_source.h"

namespace korvanta {

// Decides whether the player is online: a network link must be up and a host name must resolve.
// Every change of that answer goes to the listeners as a change map {"type": link kind number,
// "connected": bool}. The UI side runs the checks; the service worker's instance only holds the
// last reported state. Everything runs on the owning side's thread and clock.
//
// Held by std::shared_ptr: detached checks keep their instance alive until they end.
class ConnectionStatusSingleton : public std::enable_shared_from_this<ConnectionStatusSingleton> {
 public:
  using Listener = std::function<void(const Json& change)>;
  using ListenerId = uint64_t;
  // The host that last answered a server request, or "" when there is none.
  using ActiveHost = std::function<std::string()>;

  // How often the link kind is read to notice its changes.
  static constexpr int64_t kPollIntervalMs = 2000;

  // The current side's instance, made on first use with the system's link kinds.
  static std::shared_ptr<ConnectionStatusSingleton> instance();

  explicit ConnectionStatusSingleton(std::shared_ptr<LinkKindSource> connectivity);
  ~ConnectionStatusSingleton();
  ConnectionStatusSingleton(const ConnectionStatusSingleton&) = delete;
  ConnectionStatusSingleton& operator=(const ConnectionStatusSingleton&) = delete;

  // Starts watching the link kind (a check on every change) and runs a first check without
  // waiting for it. Watching starts once, however often this is called.
  void initialize();

  // Checks now with the given link kind, or the current one when none is given, announces a
  // change of the result and returns it. Without a link no name is looked up; a failed lookup
  // counts as not connected.
  QCoro::Task<bool> checkConnection(std::optional<LinkKind> kind = std::nullopt);

  // The result of the last check, or the last reported state; none before the first.
  std::optional<bool> connected() const { return connected_; }
  // The service worker stores each reported state here; nothing is announced.
  void setConnected(bool connected) { connected_ = connected; }

  // The name looked up is the active host when it gives one, otherwise the fallback_host setting.
  void setActiveHost(ActiveHost activeHost) { activeHost_ = std::move(activeHost); }

  ListenerId listen(Listener listener);
  void unlisten(ListenerId id);

 private:
  void connectionChange(LinkKind kind);
  void schedulePoll();
  void poll();
  void announce(LinkKind kind, bool connected);

  std::shared_ptr<LinkKindSource> connectivity_;
  std::optional<bool> connected_;
  ActiveHost activeHost_;
  std::map<ListenerId, Listener> listeners_;
  ListenerId nextListenerId_ = 1;
  std::optional<LinkKind> watchedKind_;
  std::shared_ptr<Timer> pollTimer_;
};

}  // namespace korvanta

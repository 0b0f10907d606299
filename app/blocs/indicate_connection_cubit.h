#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "blocs/state_holder.h"
#include "utilities/http_service/link_kind_source.h"
#include "runtime/json.h"

namespace korvanta {

struct IndicateConnectionState {
  enum class Kind { Initial, Status };
  Kind kind = Kind::Initial;
  LinkKind link = LinkKind::none;
  bool connected = true;

  bool operator==(const IndicateConnectionState&) const = default;
};

// The network connection as the connection sign shows it.
class IndicateConnectionCubit : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the root")
  Q_PROPERTY(bool connected READ connected NOTIFY stateChanged FINAL)
  // The link kind's index (bluetooth, wifi, ethernet, mobile, none, vpn, other).
  Q_PROPERTY(int kind READ kind NOTIFY stateChanged FINAL)

 public:
  explicit IndicateConnectionCubit(QObject* parent = nullptr);

  // Takes the object of a NETWORK_CONNECTION event: "type" (an index into the link kinds) and
  // "connected" (a boolean), neither with a default. Throws std::invalid_argument, keeping the
  // current state, when either is missing or unusable.
  void show(const Json& object);
  const IndicateConnectionState& state() const { return state_.get(); }

  bool connected() const { return state_.get().connected; }
  int kind() const { return static_cast<int>(state_.get().link); }

 signals:
  void stateChanged();

 private:
  HeldState<IndicateConnectionState> state_;
};

}  // namespace korvanta

/*
 * Turns a NETWORK_CONNECTION object into the state of the connection sign, checking each field
 * before anything is replaced.
 */
#include "blocs/indicate_connection_cubit.h"

#include <stdexcept>

#include "runtime/constants/enums.h"

namespace korvanta {

IndicateConnectionCubit::IndicateConnectionCubit(QObject* parent) : QObject(parent) {}

void IndicateConnectionCubit::show(const Json& object) {
  if (!object.is_object()) throw std::invalid_argument("NETWORK_CONNECTION object is not a map");
  const auto type = object.find("type");
  // A number written as 1.0 or a string "1" is refused as well: only JSON integers pass.
  if (type == object.end() || !type->is_number_integer()) {
    throw std::invalid_argument("NETWORK_CONNECTION without an integer \"type\"");
  }
  const auto index = type->get<int64_t>();
  // The cast to LinkKind below checks nothing, so the range is tested here: with seven names, 0 to
  // 6 pass and 7 throws.
  if (index < 0 || index >= static_cast<int64_t>(kConnectivityNames.size())) {
    throw std::invalid_argument("NETWORK_CONNECTION with an unknown type " + type->dump());
  }
  const auto connected = object.find("connected");
  if (connected == object.end() || !connected->is_boolean()) {
    throw std::invalid_argument("NETWORK_CONNECTION without a boolean \"connected\"");
  }
  if (state_.replace({IndicateConnectionState::Kind::Status, static_cast<LinkKind>(index), connected->get<bool>()})) {
    emit stateChanged();
  }
}

}  // namespace korvanta

/*
 * Puts a sign up and takes it down again through delays on the side's clock.
 */
#include "blocs/timed_sign_cubit.h"

#include <algorithm>

#include "runtime/side.h"

namespace korvanta {

TimedSignCubit::TimedSignCubit(QObject* parent) : QObject(parent) {}

TimedSignCubit::~TimedSignCubit() {
  // A delay that outlives the holder must not end in it.
  for (const auto& delay : delays_) delay->cancel();
}

void TimedSignCubit::show() {
  // Drops finished delays so the list does not grow with each call.
  std::erase_if(delays_, [](const auto& delay) { return !delay->isActive(); });
  // If the sign is already up, nothing is emitted, yet a new delay still starts.
  change({TimedSignState::Kind::Show, true});
  delays_.push_back(
      Side::current().clock().singleShot(kShowMs, [this] { change({TimedSignState::Kind::Hide, false}); }));
}

void TimedSignCubit::change(TimedSignState next) {
  if (state_.replace(next)) emit stateChanged();
}

}  // namespace korvanta

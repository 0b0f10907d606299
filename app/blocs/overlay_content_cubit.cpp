/*
 * Replaces the overlay layer's contents and emits stateChanged when HeldState accepts the new
 * state.
 */
#include "blocs/overlay_content_cubit.h"

namespace korvanta {

OverlayContentCubit::OverlayContentCubit(QObject* parent) : QObject(parent) {}

void OverlayContentCubit::show(Json contents) {
  if (state_.replace({OverlayContentState::Kind::Show, std::move(contents)})) emit stateChanged();
}

}  // namespace korvanta

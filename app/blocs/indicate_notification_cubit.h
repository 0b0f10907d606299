#pragma once

#include <QtQml/qqmlregistration.h>

#include "blocs/timed_sign_cubit.h"

namespace korvanta {

using IndicateNotificationState = TimedSignState;

// The command sign: up for 5 s after each command that reaches the player.
class IndicateNotificationCubit : public TimedSignCubit {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the root")

 public:
  explicit IndicateNotificationCubit(QObject* parent = nullptr);
};

}  // namespace korvanta

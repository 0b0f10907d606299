#pragma once

#include <QtQml/qqmlregistration.h>

#include "blocs/timed_sign_cubit.h"

namespace korvanta {

using IndicateNotificationState = TimedSignState;

// The command sign: up for 5 s after each command that reaches the player.
// The base is named in full: the QML type registrar finds a base type only by its full name.
class IndicateNotificationCubit : public korvanta::TimedSignCubit {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the root")

 public:
  explicit IndicateNotificationCubit(QObject* parent = nullptr);
};

}  // namespace korvanta

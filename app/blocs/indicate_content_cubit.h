#pragma once

#include <QtQml/qqmlregistration.h>

#include "blocs/timed_sign_cubit.h"

namespace korvanta {

using IndicateContentState = TimedSignState;

// The contents sign: up for 5 s after new contents are laid out.
class IndicateContentCubit : public TimedSignCubit {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the root")

 public:
  explicit IndicateContentCubit(QObject* parent = nullptr);
};

}  // namespace korvanta

#pragma once

#include <QtQml/qqmlregistration.h>

#include "blocs/timed_sign_cubit.h"

namespace korvanta {

using IndicateContentState = TimedSignState;

// The contents sign: up for 5 s after new contents are laid out.
// The base is named in full: the QML type registrar finds a base type only by its full name.
class IndicateContentCubit : public korvanta::TimedSignCubit {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the root")

 public:
  explicit IndicateContentCubit(QObject* parent = nullptr);
};

}  // namespace korvanta

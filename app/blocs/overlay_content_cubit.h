/*
 * Holds the overlay layer's list of contents and tells listeners through stateChanged when it is
 * replaced.
 */
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "blocs/contents_state.h"
#include "blocs/state_holder.h"

namespace korvanta {

// The overlay layer's contents.
class OverlayContentCubit : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the root")
  Q_PROPERTY(int count READ count NOTIFY stateChanged FINAL)

 public:
  explicit OverlayContentCubit(QObject* parent = nullptr);

  // Replaces the whole list; one deeply equal to the current list emits nothing, except on the
  // first call.
  void show(Json contents);
  const OverlayContentState& state() const { return state_.get(); }
  // The number of contents shown.
  int count() const { return state_.get().count(); }

 signals:
  void stateChanged();

 private:
  HeldState<OverlayContentState> state_;
};

}  // namespace korvanta

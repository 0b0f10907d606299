#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <cstdint>

#include "blocs/state_holder.h"

namespace korvanta {

struct IndicateDownloadState {
  enum class Kind { Hide, Update };
  Kind kind = Kind::Hide;
  int64_t percent = -1;  // -1 while hidden

  bool operator==(const IndicateDownloadState&) const = default;
};

// How far the download has got, as the download ring shows it.
class IndicateDownloadCubit : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the root")
  // -1 while hidden, else 0 or more.
  Q_PROPERTY(int percent READ percent NOTIFY stateChanged FINAL)

 public:
  explicit IndicateDownloadCubit(QObject* parent = nullptr);

  // A negative `percent` hides the ring; any other shows it filled that far.
  void update(int64_t percent);
  const IndicateDownloadState& state() const { return state_.get(); }
  int percent() const;

 signals:
  void stateChanged();

 private:
  HeldState<IndicateDownloadState> state_;
};

}  // namespace korvanta

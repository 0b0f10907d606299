#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <cstdint>
#include <memory>
#include <vector>

#include "blocs/state_holder.h"

namespace korvanta {

class Timer;

struct TimedSignState {
  enum class Kind { Hide, Show };
  Kind kind = Kind::Hide;
  bool visible = false;

  bool operator==(const TimedSignState&) const = default;
};

// A sign that show() puts up for a while: the command sign and the contents sign.
class TimedSignCubit : public QObject {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(bool visible READ visible NOTIFY stateChanged FINAL)

 public:
  static constexpr int64_t kShowMs = 5000;

  ~TimedSignCubit() override;

  // Shows the sign now and hides it kShowMs later on the side's clock. Each call has its own
  // delay and none is cancelled: a burst keeps the sign up from its first call, and a delay of
  // an earlier call may end a later showing early.
  void show();
  const TimedSignState& state() const { return state_.get(); }
  bool visible() const { return state_.get().visible; }

 signals:
  void stateChanged();

 protected:
  explicit TimedSignCubit(QObject* parent);

 private:
  void change(TimedSignState next);

  HeldState<TimedSignState> state_;
  std::vector<std::shared_ptr<Timer>> delays_;
};

}  // namespace korvanta

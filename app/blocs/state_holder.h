#pragma once

#include <utility>

namespace korvanta {

// The current state of a holder and the rule for its emissions: a state equal to the current
// one is not emitted again, except on the very first emission, which is always delivered (a
// view that subscribed before it still learns that the holder has spoken).
template <class State>
class HeldState {
 public:
  explicit HeldState(State initial = State{}) : state_(std::move(initial)) {}

  const State& get() const { return state_; }

  // Takes `next` as the current state when it is to be emitted; whether it is. (Not named
  // `emit`: Qt defines that word away.)
  bool replace(State next) {
    if (emitted_ && next == state_) return false;
    emitted_ = true;
    state_ = std::move(next);
    return true;
  }

 private:
  State state_;
  bool emitted_ = false;
};

}  // namespace korvanta

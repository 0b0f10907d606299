#pragma once

#include <QMetaObject>
#include <QObject>
#include <algorithm>
#include <coroutine>
#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "runtime/clock.h"
#include "runtime/side.h"

namespace korvanta {

namespace wait_detail {

// What a wait yields: for a signal without arguments, whether it came; otherwise its argument
// (several: a tuple of them), or nothing on time-out.
template <class... Args>
struct Outcome {
  using Type = std::optional<std::tuple<std::decay_t<Args>...>>;
  static Type of(Args... args) { return std::tuple<std::decay_t<Args>...>(args...); }
};
template <>
struct Outcome<> {
  using Type = bool;
  static Type of() { return true; }
};
template <class Arg>
struct Outcome<Arg> {
  using Type = std::optional<std::decay_t<Arg>>;
  static Type of(Arg arg) { return std::decay_t<Arg>(arg); }
};

}  // namespace wait_detail

// A wait for the next emission of one signal, or for a time-out on the side's clock; made by
// waitForSignal(). Listening starts when the wait is made, so an emission between making it and
// awaiting it is kept: `auto answer = waitForSignal(...); start(); co_await answer;`.
//
// The signal and the time-out only post the resumption: the coroutine goes on from its thread's
// event loop, never inside the emitter's stack, so neither side has to mind what the other does
// next. The sender is the wait's context, as in a Qt connection: once it is destroyed the
// coroutine is not resumed, not even when the signal came first (its resumption still pending),
// since the sender's owner is usually the coroutine's too.
template <class... Args>
class SignalWait {
 public:
  using Result = typename wait_detail::Outcome<Args...>::Type;

  // A wait for time alone: it ends when the time-out falls due.
  explicit SignalWait(int64_t timeoutMs)
    requires(sizeof...(Args) == 0)
  {
    timer_ = Side::current().clock().singleShot(timeoutMs, [this] { finish(Result{}); });
  }

  template <class Class>
  SignalWait(const Class* sender, void (Class::*signal)(Args...), int64_t timeoutMs) {
    if (!sender) {
      abandoned_ = true;
      return;
    }
    signal_ = QObject::connect(sender, signal, &context_,
                               [this](Args... args) { finish(wait_detail::Outcome<Args...>::of(args...)); });
    QObject::connect(sender, &QObject::destroyed, &context_, [this] { abandon(); });
    if (timeoutMs >= 0) timer_ = Side::current().clock().singleShot(timeoutMs, [this] { finish(Result{}); });
  }
  ~SignalWait() {
    if (timer_) timer_->cancel();
  }
  SignalWait(const SignalWait&) = delete;
  SignalWait& operator=(const SignalWait&) = delete;

  // Awaited through a handle that only points here: g++ 12 copies an awaiter that is awaited as
  // a named object, and this one must stay where its connections and timer point.
  struct Awaiter {
    SignalWait* wait;
    bool await_ready() const noexcept { return wait->done_ && !wait->abandoned_; }
    void await_suspend(std::coroutine_handle<> handle) const noexcept { wait->handle_ = handle; }
    Result await_resume() const { return std::move(wait->result_); }
  };
  Awaiter operator co_await() & { return Awaiter{this}; }
  Awaiter operator co_await() && { return Awaiter{this}; }

 private:
  void finish(Result result) {
    if (done_ || abandoned_) return;
    done_ = true;
    result_ = std::move(result);
    QObject::disconnect(signal_);
    if (timer_) timer_->cancel();
    if (!handle_) return;  // not awaited yet: await_ready() lets it through
    // Posted to the wait's own context: a wait that ends unresumed takes the posting with it.
    QMetaObject::invokeMethod(
        &context_,
        [this] {
          if (!abandoned_) handle_.resume();
        },
        Qt::QueuedConnection);
  }

  void abandon() {
    abandoned_ = true;
    if (timer_) timer_->cancel();
  }

  QObject context_;  // receives the connections and the posted resumption; lives on this thread
  QMetaObject::Connection signal_;
  std::shared_ptr<Timer> timer_;
  std::coroutine_handle<> handle_;
  Result result_{};
  bool done_ = false;
  bool abandoned_ = false;
};

// No time-out: the wait lasts until the signal comes (or the sender ends).
inline constexpr int64_t kNoTimeout = -1;

// `co_await waitForSignal(sender, &Class::signal, timeoutMs)`: see SignalWait. A negative
// time-out waits without one.
template <class Sender, class Class, class... Args>
SignalWait<Args...> waitForSignal(const Sender* sender, void (Class::*signal)(Args...),
                                  int64_t timeoutMs = kNoTimeout) {
  static_assert(std::is_base_of_v<Class, Sender>, "the signal must be one of the sender's");
  return SignalWait<Args...>(static_cast<const Class*>(sender), signal, timeoutMs);
}

// `co_await sleepFor(ms)` suspends the coroutine for `ms` on the side's clock; a negative delay
// counts as 0.
inline SignalWait<> sleepFor(int64_t delayMs) { return SignalWait<>(std::max<int64_t>(delayMs, 0)); }

}  // namespace korvanta

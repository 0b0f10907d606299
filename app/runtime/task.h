#pragma once

#include <QCoroTask>
#include <exception>

namespace korvanta {

// Logs a failure at error level with its text as the message.
void logFailure(std::exception_ptr failure);

namespace detail {
template <class T>
QCoro::Task<> guarded(QCoro::Task<T> task) {
  try {
    co_await std::move(task);
  } catch (...) {
    logFailure(std::current_exception());
  }
}
}  // namespace detail

// Starts work without waiting for it. A failure that escapes it is caught and logged, so
// detached work never fails unseen.
template <class T>
void spawn(QCoro::Task<T> task) {
  detail::guarded(std::move(task));
}

}  // namespace korvanta

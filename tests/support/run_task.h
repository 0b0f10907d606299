#pragma once

#include <QCoroTask>
#include <exception>
#include <optional>

#include "support/wait.h"

namespace korvanta::testing {

// Runs a coroutine to its end on this thread's event loop (real sockets may be involved) and
// passes on its failure; gives up after `timeoutMs` of real time.
template <class T>
T runTask(QCoro::Task<T> task, int timeoutMs = 10000) {
  std::optional<T> result;
  std::exception_ptr failure;
  bool done = false;
  [](QCoro::Task<T> task, std::optional<T>& result, std::exception_ptr& failure, bool& done) -> QCoro::Task<> {
    try {
      result.emplace(co_await std::move(task));
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
  }(std::move(task), result, failure, done);
  if (!waitUntil([&] { return done; }, timeoutMs)) throw std::runtime_error("task did not finish in time");
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

inline void runTask(QCoro::Task<> task, int timeoutMs = 10000) {
  runTask([](QCoro::Task<> task) -> QCoro::Task<bool> {
    co_await std::move(task);
    co_return true;
  }(std::move(task)), timeoutMs);
}

}  // namespace korvanta::testing

#pragma once

#include <QObject>
#include <coroutine>
#include <vector>

namespace korvanta {

// Where download checks and runs wait for the one in progress to end. Each waiter is resumed
// once, from the event loop, after release(); waiters of a destroyed gate are never resumed.
class DownloadRunGate final : public QObject {
 public:
  auto wait() {
    struct Awaiter {
      DownloadRunGate& gate;
      bool await_ready() const noexcept { return false; }
      void await_suspend(std::coroutine_handle<> handle) { gate.waiters_.push_back(handle); }
      void await_resume() const noexcept {}
    };
    return Awaiter{*this};
  }
  void release();

 private:
  std::vector<std::coroutine_handle<>> waiters_;
};

}  // namespace korvanta

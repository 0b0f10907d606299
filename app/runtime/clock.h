#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace korvanta {

class Timer {
 public:
  virtual ~Timer() = default;
  virtual void cancel() = 0;
  virtual bool isActive() const = 0;
};

// Every delay of a side goes through its clock, so that tests can run in virtual time.
class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic milliseconds since the clock was made.
  virtual int64_t elapsedMs() const = 0;
  // Wall-clock time as this clock sees it.
  virtual std::chrono::system_clock::time_point wallNow() const = 0;
  // wallNow() in milliseconds since 1970 (UTC).
  int64_t wallNowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(wallNow().time_since_epoch()).count();
  }
  // One-shot timer; the callback runs on the thread that started it. A negative delay counts as 0.
  virtual std::shared_ptr<Timer> singleShot(int64_t delayMs, std::function<void()> callback) = 0;
};

// Timers are QTimers of the calling thread's event loop.
class RealClock final : public Clock {
 public:
  RealClock();
  int64_t elapsedMs() const override;
  std::chrono::system_clock::time_point wallNow() const override;
  std::shared_ptr<Timer> singleShot(int64_t delayMs, std::function<void()> callback) override;

 private:
  std::chrono::steady_clock::time_point start_;
};

// Time stands still until advance() moves it; due timers then fire in order of their due time
// (ties in order of creation). Queued Qt events of the thread are delivered between timers so
// that hand-overs and coroutines resumed by them run as they would in real time.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(std::chrono::system_clock::time_point wallStart = std::chrono::system_clock::now());
  ~VirtualClock() override;

  int64_t elapsedMs() const override { return now_; }
  std::chrono::system_clock::time_point wallNow() const override;
  std::shared_ptr<Timer> singleShot(int64_t delayMs, std::function<void()> callback) override;

  // Moves time forward by `ms`, firing every timer that comes due on the way.
  void advance(int64_t ms);
  // Delivers queued events of the thread without moving time.
  void settle();
  size_t activeTimers() const;

 private:
  struct Entry;
  class VirtualTimer;
  friend class VirtualTimer;

  std::chrono::system_clock::time_point wallStart_;
  int64_t now_ = 0;
  uint64_t sequence_ = 0;
  std::map<std::pair<int64_t, uint64_t>, std::shared_ptr<Entry>> queue_;
};

}  // namespace korvanta

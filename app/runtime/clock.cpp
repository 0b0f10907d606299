#include "runtime/clock.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <climits>

namespace korvanta {

namespace {

class RealTimer final : public Timer, public std::enable_shared_from_this<RealTimer> {
 public:
  explicit RealTimer(std::function<void()> callback) : callback_(std::move(callback)) {}
  ~RealTimer() override { cancel(); }

  void start(int64_t delayMs) {
    remaining_ = std::max<int64_t>(0, delayMs);
    timer_ = new QTimer();
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    // The QTimer holds the callback's owner alive until it fires or is cancelled.
    std::shared_ptr<RealTimer> self = shared_from_this();
    QObject::connect(timer_, &QTimer::timeout, timer_, [self]() { self->expired(); });
    arm();
  }

  void cancel() override {
    if (timer_) {
      QTimer* timer = timer_;
      timer_ = nullptr;
      timer->stop();
      timer->deleteLater();  // its slot holds the last reference to us
    }
  }

  bool isActive() const override { return timer_ != nullptr; }

 private:
  // QTimer takes an int interval; longer delays are taken in steps.
  void arm() {
    const int64_t step = std::min<int64_t>(remaining_, INT_MAX);
    remaining_ -= step;
    timer_->start(static_cast<int>(step));
  }

  void expired() {
    if (!timer_) return;
    if (remaining_ > 0) {
      arm();
      return;
    }
    auto callback = std::move(callback_);
    cancel();
    if (callback) callback();
  }

  std::function<void()> callback_;
  QPointer<QTimer> timer_;
  int64_t remaining_ = 0;
};

}  // namespace

RealClock::RealClock() : start_(std::chrono::steady_clock::now()) {}

int64_t RealClock::elapsedMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_)
      .count();
}

std::chrono::system_clock::time_point RealClock::wallNow() const { return std::chrono::system_clock::now(); }

std::shared_ptr<Timer> RealClock::singleShot(int64_t delayMs, std::function<void()> callback) {
  auto timer = std::make_shared<RealTimer>(std::move(callback));
  timer->start(delayMs);
  return timer;
}

struct VirtualClock::Entry {
  std::function<void()> callback;
  bool active = true;
};

class VirtualClock::VirtualTimer final : public Timer {
 public:
  explicit VirtualTimer(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
  void cancel() override {
    entry_->active = false;
    entry_->callback = nullptr;
  }
  bool isActive() const override { return entry_->active; }

 private:
  std::shared_ptr<Entry> entry_;
};

VirtualClock::VirtualClock(std::chrono::system_clock::time_point wallStart) : wallStart_(wallStart) {}

VirtualClock::~VirtualClock() = default;

std::chrono::system_clock::time_point VirtualClock::wallNow() const {
  return wallStart_ + std::chrono::milliseconds(now_);
}

std::shared_ptr<Timer> VirtualClock::singleShot(int64_t delayMs, std::function<void()> callback) {
  auto entry = std::make_shared<Entry>();
  entry->callback = std::move(callback);
  queue_.emplace(std::make_pair(now_ + std::max<int64_t>(0, delayMs), sequence_++), entry);
  return std::make_shared<VirtualTimer>(entry);
}

void VirtualClock::settle() {
  if (!QCoreApplication::instance()) return;
  // A delivered event may queue further ones; a few passes reach a quiet state.
  for (int i = 0; i < 8; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void VirtualClock::advance(int64_t ms) {
  const int64_t target = now_ + std::max<int64_t>(0, ms);
  settle();
  while (!queue_.empty() && queue_.begin()->first.first <= target) {
    auto node = queue_.extract(queue_.begin());
    now_ = std::max(now_, node.key().first);
    auto& entry = node.mapped();
    if (!entry->active) continue;
    entry->active = false;
    auto callback = std::move(entry->callback);
    if (callback) callback();
    settle();
  }
  now_ = target;
  settle();
}

size_t VirtualClock::activeTimers() const {
  return static_cast<size_t>(
      std::count_if(queue_.begin(), queue_.end(), [](const auto& item) { return item.second->active; }));
}

}  // namespace korvanta

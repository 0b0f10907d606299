#include "runtime/event_sender.h"

#include <QMetaObject>
#include <QObject>

namespace korvanta {

struct EventStream::State {
  QObject context;
  std::vector<Listener> listeners;
};

EventStream::EventStream() : state_(std::make_shared<State>()) {}

EventStream::~EventStream() = default;

void EventStream::add(const EventPtr& event) {
  std::weak_ptr<State> weak = state_;
  QMetaObject::invokeMethod(
      &state_->context,
      [weak, event]() {
        auto state = weak.lock();
        if (!state) return;
        const auto listeners = state->listeners;  // a listener may subscribe another
        for (const auto& listener : listeners) listener(event);
      },
      Qt::QueuedConnection);
}

void EventStream::listen(Listener listener) { state_->listeners.push_back(std::move(listener)); }

}  // namespace korvanta

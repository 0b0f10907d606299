#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "runtime/event.h"
#include "runtime/message_port.h"

namespace korvanta {

// How an event leaves its side; one is registered per side.
class EventSender {
 public:
  virtual ~EventSender() = default;
  virtual void send(const EventPtr& event) = 0;
};

// Posts a copy of the event on a message port.
class EventSenderPort final : public EventSender {
 public:
  explicit EventSenderPort(SendPort port) : port_(std::move(port)) {}
  void send(const EventPtr& event) override {
    // An event nobody else holds any more can travel without a copy.
    if (event.use_count() == 1) {
      port_.post(std::move(*event));
    } else {
      port_.post(*event);
    }
  }

 private:
  SendPort port_;
};

// An in-process broadcast stream of events. Delivery is asynchronous (queued on the owning
// thread's loop) and in order; every listener gets the same instance.
class EventStream {
 public:
  using Listener = std::function<void(const EventPtr&)>;

  EventStream();
  ~EventStream();
  void add(const EventPtr& event);
  void listen(Listener listener);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class EventSenderStream final : public EventSender {
 public:
  explicit EventSenderStream(std::shared_ptr<EventStream> stream) : stream_(std::move(stream)) {}
  void send(const EventPtr& event) override { stream_->add(event); }

 private:
  std::shared_ptr<EventStream> stream_;
};

}  // namespace korvanta

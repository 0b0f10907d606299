#pragma once

#include <QCoroTask>
#include <QThread>
#include <functional>
#include <memory>

#include "runtime/clock.h"
#include "runtime/message_port.h"

namespace korvanta {

namespace platform {
class PlatformPlugins;
}

// What the UI side hands the new service worker.
struct KorvantaIsolateData {
  platform::PlatformPlugins* token = nullptr;  // lets the worker call platform services
  SendPort mainPort;                           // the UI side's receiving port
};

// The service worker: its own thread, event loop and side. Every event posted to its port is
// handed to the dispatcher and then posted on to the UI side.
class ServiceWorker {
 public:
  using ClockFactory = std::function<std::shared_ptr<Clock>()>;

  explicit ServiceWorker(ClockFactory clockFactory = {});
  ~ServiceWorker();
  ServiceWorker(const ServiceWorker&) = delete;
  ServiceWorker& operator=(const ServiceWorker&) = delete;

  // Starts the thread; its first message to `data.mainPort` is its own port (the handshake).
  void start(KorvantaIsolateData data);
  // Ends the worker's loop and waits for the thread; its services are destroyed on it.
  void stop();
  // Runs `farewell` on the worker's loop and ends the loop when it is done; waits for that at
  // most `timeoutMs` (a hung worker cannot hold the process), then stops as stop() does.
  void stopAfter(std::function<QCoro::Task<>()> farewell, int timeoutMs);
  // Runs `work` on the worker's thread (for tools and tests).
  void post(std::function<void()> work);

 private:
  ClockFactory clockFactory_;
  std::unique_ptr<QThread> thread_;
  QObject* context_ = nullptr;  // belongs to the worker thread
};

}  // namespace korvanta

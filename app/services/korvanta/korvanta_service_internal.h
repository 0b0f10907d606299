#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "services/korvanta/korvanta_service_base.h"
#include "services/korvanta/service_worker.h"
#include "runtime/message_port.h"
#include "runtime/notifier.h"

namespace korvanta {

// The UI side's service facade: owns the UI side's receiving port and the service worker.
class KorvantaServiceInternal final : public KorvantaService {
 public:
  // `token` is the platform-call token handed to the worker; initialise() fails without one.
  explicit KorvantaServiceInternal(platform::PlatformPlugins* token,
                                   ServiceWorker::ClockFactory workerClock = {});
  ~KorvantaServiceInternal() override;

  QCoro::Task<KorvantaService*> initialise() override;
  void listenEvent(EventListener listener) override;

  QCoro::Task<> mainUISetup();
  QCoro::Task<> initialService();

  // Stops the service worker (at shutdown).
  void shutdown();
  // Stops the service worker after a deliberate stop of the service logic (ServiceStop), waiting
  // at most `timeoutMs` for it.
  void stopInOrder(int timeoutMs);
  ServiceWorker& worker() { return worker_; }

 private:
  void deliver(PortMessage&& message);
  void runInMainApp(const EventPtr& event);
  void monitorEventForIsolate(const EventPtr& event);

  platform::PlatformPlugins* token_;
  ReceivePort receivePort_;
  std::vector<EventListener> broadcast_;
  // The handshake: while awaited, the first message that arrives is kept and announced.
  bool awaitingFirst_ = false;
  std::optional<PortMessage> firstMessage_;
  Notifier firstArrived_;
  std::optional<SendPort> workerPort_;
  ServiceWorker worker_;
  bool initialised_ = false;
};

}  // namespace korvanta

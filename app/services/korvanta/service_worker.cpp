#include "services/korvanta/service_worker.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <exception>

#include "runtime/event_sender.h"
#include "services/korvanta/event_dispatcher.h"
#include "runtime/side.h"
#include "runtime/task.h"

namespace korvanta {
namespace {

class WorkerThread final : public QThread {
 public:
  WorkerThread(KorvantaIsolateData data, ServiceWorker::ClockFactory clockFactory)
      : data_(std::move(data)), clockFactory_(std::move(clockFactory)) {}

 protected:
  void run() override {
    // The worker's own side: locator, pending sends, logger, clock. Everything registered in
    // it is destroyed on this thread when the loop ends.
    SideScope scope(clockFactory_());
    scope.side().setPlatform(data_.token);

    const SendPort mainPort = data_.mainPort;
    ReceivePort port([this, mainPort](PortMessage&& message) {
      auto* event = std::get_if<Event>(&message);
      if (!event) {
        exit(0);  // anything but an event ends the loop
        return;
      }
      auto shared = std::make_shared<Event>(std::move(*event));
      // The dispatcher marks the event before its first wait, so the copy posted on carries
      // hadProcessed and the state the handler gave it up to that wait.
      eventInIsolate(shared);  // catches and logs every failure itself
      mainPort.post(*shared);
    });
    mainPort.post(port.sendPort());  // the handshake, before any other message
    scope.side().locator().registerSingleton<EventSender>(std::make_shared<EventSenderPort>(port.sendPort()));
    exec();
    port.close();
  }

 private:
  KorvantaIsolateData data_;
  ServiceWorker::ClockFactory clockFactory_;
};

}  // namespace

ServiceWorker::ServiceWorker(ClockFactory clockFactory) : clockFactory_(std::move(clockFactory)) {
  if (!clockFactory_) clockFactory_ = [] { return std::make_shared<RealClock>(); };
}

ServiceWorker::~ServiceWorker() { stop(); }

void ServiceWorker::start(KorvantaIsolateData data) {
  if (thread_) return;
  thread_ = std::make_unique<WorkerThread>(std::move(data), clockFactory_);
  thread_->setObjectName("service-worker");
  context_ = new QObject();
  context_->moveToThread(thread_.get());
  thread_->start();
}

void ServiceWorker::stop() {
  if (!thread_) return;
  thread_->quit();
  thread_->wait();
  delete context_;  // its thread has finished: nothing can be delivering to it
  context_ = nullptr;
  thread_.reset();
}

void ServiceWorker::stopAfter(std::function<QCoro::Task<>()> farewell, int timeoutMs) {
  if (!thread_) return;
  post([farewell = std::move(farewell)] {
    spawn([](std::function<QCoro::Task<>()> farewell) -> QCoro::Task<> {
      try {
        co_await farewell();
      } catch (...) {
        logFailure(std::current_exception());  // the loop ends all the same
      }
      QThread::currentThread()->quit();
    }(farewell));
  });
  thread_->wait(QDeadlineTimer(timeoutMs));
  stop();
}

void ServiceWorker::post(std::function<void()> work) {
  if (context_) QMetaObject::invokeMethod(context_, std::move(work), Qt::QueuedConnection);
}

}  // namespace korvanta

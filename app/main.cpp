// The application's entry on the UI side, resolved by the host in data/app.so.
#include "main.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQuickWindow>
#include <QThread>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>

#include "app.h"
#include "platform/platform_plugins.h"
#include "services/file_manager.h"
#include "services/korvanta/korvanta_service_internal.h"
#include "services/korvanta/service_stop.h"
#include "services/korvanta/stored_device_id.h"
#include "runtime/side.h"
#include "runtime/task.h"
#include "runtime/wait.h"
#include "runtime/config.h"
#include "utilities/support_directory_lock.h"
#include "views/screen/restart_guard.h"

using namespace korvanta;

namespace {

// What the entry started; UI thread only.
struct Running {
  std::optional<SupportDirectoryLock> supportLock;
  std::shared_ptr<KorvantaServiceInternal> facade;
  std::unique_ptr<MyApp> root;
};

Running& running() {
  static Running instance;
  return instance;
}

// A later start of the player handed its arguments over: one line on standard output.
void printArguments(const std::vector<std::string>& arguments) {
  std::cout << Json(arguments).dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
}

QCoro::Task<> runUi(std::shared_ptr<KorvantaServiceInternal> facade, QPointer<QQuickWindow> window) {
  co_await facade->initialise();
  if (!window) co_return;  // the host is shutting down
  // One turn of the loop first: the worker's start waits in this thread's outbox, and the worker
  // then reads the stored content while the root is made instead of after its first frame.
  co_await sleepFor(0);
  if (!window) co_return;
  // The UI side's file manager is registered by the facade's initialisation.
  running().root = std::make_unique<MyApp>(window.data(), Side::current().locator().find<FileManager>(),
                                           Side::current().platform());
  // Another turn before the window shows: the stored content that the worker has sent meanwhile
  // is built into the root, and the first frame shows it rather than the waiting screen.
  co_await sleepFor(0);
  if (running().root) running().root->place();
}

// Test hook, "AFTER_MS:FOR_MS" in KORVANTA_TEST_HOLD_WORKER: the service worker's loop is held
// busy for FOR_MS, AFTER_MS after the start, as a hung worker would be.
void holdWorkerForTest(const std::shared_ptr<KorvantaServiceInternal>& facade) {
  const QStringList parts = qEnvironmentVariable("KORVANTA_TEST_HOLD_WORKER").split(':');
  if (parts.size() != 2) return;
  const int64_t after = parts[0].toLongLong();
  const unsigned long holdMs = parts[1].toULong();
  std::weak_ptr<KorvantaServiceInternal> weak = facade;
  Side::current().clock().singleShot(after, [weak, holdMs] {
    if (auto alive = weak.lock()) alive->worker().post([holdMs] { QThread::msleep(holdMs); });
  });
}

}  // namespace

extern "C" int korvanta_app_main(platform::PlatformPlugins* plugins, QQuickWindow* window,
                                 const std::vector<std::string>* arguments) {
  if (!plugins || !window || !arguments) {
    std::cerr << "app: the host gave no platform services, window or arguments" << std::endl;
    return 1;
  }
  // Nothing may escape into the host's C caller.
  try {
    Side::current().setPlatform(plugins);
    Side::current().config().reportProblems();

    if (!plugins->singleInstance().claim(*arguments, printArguments)) {
      std::cerr << "player: a player already runs here: handed over to it" << std::endl;
      return 0;
    }
    // Without its support directory the player could keep nothing: it ends at once, saying why.
    running().supportLock.emplace(SupportDirectoryLock::acquire(supportDirectory()));

    auto facade = std::make_shared<KorvantaServiceInternal>(plugins);
    Side::current().locator().registerSingleton<KorvantaService>(facade);
    running().facade = facade;

    spawn(runUi(facade, window));
    holdWorkerForTest(facade);
    return -1;
  } catch (const std::exception& error) {
    std::cerr << "app: cannot start: " << error.what() << std::endl;
    return 1;
  }
}

extern "C" void korvanta_app_shutdown() {
  auto& state = running();
  state.root.reset();
  // A second of margin over the stop's own waits for the worker's loop to let go.
  if (state.facade) state.facade->stopInOrder(static_cast<int>(ServiceStop::kStopWaitMs) + 1000);
}

extern "C" void korvanta_app_abrupt_end() { RestartGuard::noteEndOutsideContents(); }

extern "C" void korvanta_app_ping_worker(const std::function<void()>* answered) {
  auto& state = running();
  if (!answered || !*answered || !state.facade) return;
  state.facade->worker().post([answered = *answered] {
    QMetaObject::invokeMethod(QCoreApplication::instance(), answered, Qt::QueuedConnection);
  });
}

extern "C" bool korvanta_app_stored_device_id(std::string* deviceId, std::string* problem) {
  if (!deviceId || !problem) return false;
  try {
    const auto stored = readStoredDeviceId(supportDirectory());
    *deviceId = stored.deviceId;
    *problem = stored.problem;
    return stored.problem.empty();
  } catch (const std::exception& error) {
    *problem = error.what();
    return false;
  }
}

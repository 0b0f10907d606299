// The application's entry on the UI side, resolved by the host in data/app.so.
#include "main.h"

#include <QPointer>
#include <QQuickWindow>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>

#include "app.h"
#include "platform/platform_plugins.h"
#include "services/file_manager.h"
#include "services/korvanta/korvanta_service_internal.h"
#include "services/side.h"
#include "services/task.h"
#include "utilities/config.h"
#include "utilities/support_directory_lock.h"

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
  // The UI side's file manager is registered by the facade's initialisation.
  running().root = std::make_unique<MyApp>(window.data(), Side::current().locator().find<FileManager>(),
                                           Side::current().platform());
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

    if (!plugins->singleInstance().claim(*arguments, printArguments)) return 0;
    // Without its support directory the player could keep nothing: it ends at once, saying why.
    running().supportLock.emplace(SupportDirectoryLock::acquire(supportDirectory()));

    auto facade = std::make_shared<KorvantaServiceInternal>(plugins);
    Side::current().locator().registerSingleton<KorvantaService>(facade);
    running().facade = facade;

    spawn(runUi(facade, window));
    return -1;
  } catch (const std::exception& error) {
    std::cerr << "app: cannot start: " << error.what() << std::endl;
    return 1;
  }
}

extern "C" void korvanta_app_shutdown() {
  auto& state = running();
  state.root.reset();
  if (state.facade) state.facade->shutdown();
}

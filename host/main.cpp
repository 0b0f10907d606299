// The player executable: creates the window, hands it and the platform services to the
// application module data/app.so beside the executable, and runs the event loop until the
// window closes.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibrary>
#include <QScreen>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/main.h"
#include "app/platform/web_engine_start.h"
#include "host/host_window.h"
#include "host/platform/device_identity.h"
#include "host/platform/display_loss.h"
#include "host/platform/display_presence.h"
#include "host/platform/heap_retention.h"
#include "host/platform/host_platform.h"
#include "host/platform/stop_deadline.h"
#include "host/platform/stop_signals.h"
#include "host/platform/systemd_notifier.h"

namespace {

using korvanta::host::HostWindow;
using korvanta::platform::DeviceIdentity;
using korvanta::platform::HostPlatform;
using korvanta::platform::StopDeadline;
using korvanta::platform::StopSignals;
using korvanta::platform::SystemdNotifier;

constexpr const char* kUsage =
    "Usage: player [options] [arguments...]\n"
    "\n"
    "Korvanta Player: plays the contents that its content-management server assigns to this\n"
    "screen. Arguments are handed to the application; when a player already runs, they are\n"
    "passed to it and this process ends.\n"
    "\n"
    "Options:\n"
    "  -h, --help     Show this help and exit.\n"
    "  -v, --version  Show the version and exit.\n"
    "  --identity     Print the serial number and the device id this player sends its server,\n"
    "                 one \"name: value\" line each, and exit (no device id line before a\n"
    "                 server has assigned one). Exit code 1 when either cannot be read.\n"
    "\n"
    "It draws on the display server that its environment names (WAYLAND_DISPLAY or\n"
    "DISPLAY); with neither it ends at once with exit code 78.\n"
    "\n"
    "Deployment settings are read from the first of $KORVANTA_CONFIG,\n"
    "$XDG_CONFIG_HOME/korvanta-player/player.conf and /etc/korvanta-player/player.conf.\n";

void fail(const QString& message) {
  std::fprintf(stderr, "player: %s\n", qUtf8Printable(message));
}

// The application module lies beside the executable.
QString applicationModulePath(const QString& executableFolder) {
  return QDir(executableFolder).filePath(QStringLiteral("data/app.so"));
}

// --identity: what the player names itself by to its server, without starting it.
int printIdentity() {
  int code = 0;
  const auto device = DeviceIdentity::current();
  const auto serial = device.find("serialNumber");
  if (serial != device.end() && serial->is_string()) {
    std::printf("serial_number: %s\n", serial->get<std::string>().c_str());
  } else {
    fail(QStringLiteral("no serial number: cannot read the machine id %1")
             .arg(qEnvironmentVariable(DeviceIdentity::kMachineIdVariable, DeviceIdentity::kMachineIdFile)));
    code = 1;
  }
  // The device id lives in the settings store, which the application module reads.
  // Before any application object exists, the executable is found through the kernel.
  QLibrary module(applicationModulePath(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath()));
  auto read = module.load()
                  ? reinterpret_cast<KorvantaAppStoredDeviceId>(module.resolve("korvanta_app_stored_device_id"))
                  : nullptr;
  std::string deviceId;
  std::string problem;
  if (!read) {
    fail(QStringLiteral("cannot read the device id: %1").arg(module.errorString()));
    code = 1;
  } else if (!read(&deviceId, &problem)) {
    fail(QStringLiteral("cannot read the device id: %1").arg(QString::fromStdString(problem)));
    code = 1;
  } else if (deviceId.empty()) {
    fail(QStringLiteral("no device id yet: the server assigns one at the first check-in"));
  } else {
    std::printf("device_id: %s\n", deviceId.c_str());
  }
  std::fflush(stdout);
  return code;
}

struct Outcome {
  int exitCode = 0;
  bool restart = false;
};

Outcome run(int& argc, char** argv, const std::vector<std::string>& commandLine) {
  QGuiApplication app(argc, argv);
  // From here on a stop signal ends the player in order (see below), never in the middle.
  StopSignals stopSignals;
  if (!QGuiApplication::primaryScreen()) {
    fail(QStringLiteral("cannot make the window: no screen"));
    return {1};
  }

  HostWindow window;
  window.create();
  if (!window.handle()) {
    fail(QStringLiteral("cannot make the window on platform \"%1\"").arg(QGuiApplication::platformName()));
    return {1};
  }
  QObject::connect(&window, &HostWindow::renderingFailed, &app, [](const QString& message) {
    fail(QStringLiteral("cannot render the window: %1").arg(message));
    QCoreApplication::exit(1);
  });

  HostPlatform platform(commandLine, &window);

  const QString modulePath = applicationModulePath(QCoreApplication::applicationDirPath());
  // Never unloaded: the module owns objects until the process ends.
  QLibrary module(modulePath);
  module.setLoadHints(QLibrary::ResolveAllSymbolsHint);
  if (!module.load()) {
    fail(QStringLiteral("cannot load the application module %1: %2").arg(modulePath, module.errorString()));
    return {1};
  }
  auto appMain = reinterpret_cast<KorvantaAppMain>(module.resolve("korvanta_app_main"));
  auto appShutdown = reinterpret_cast<KorvantaAppShutdown>(module.resolve("korvanta_app_shutdown"));
  auto appPingWorker = reinterpret_cast<KorvantaAppPingWorker>(module.resolve("korvanta_app_ping_worker"));
  if (!appMain || !appShutdown || !appPingWorker) {
    fail(QStringLiteral("the application module %1 lacks the entry point %2")
             .arg(modulePath, !appMain       ? "korvanta_app_main"
                              : !appShutdown ? "korvanta_app_shutdown"
                                             : "korvanta_app_ping_worker"));
    return {1};
  }

  SystemdNotifier systemd([appPingWorker](std::function<void()> answered) { appPingWorker(&answered); },
                          [&window](std::function<void()> answered) { window.pingRender(std::move(answered)); });
  // Emitted on the render thread: queued to the notifier's.
  QObject::connect(&window, &QQuickWindow::frameSwapped, &systemd, &SystemdNotifier::ready,
                   Qt::SingleShotConnection);
  QObject::connect(&stopSignals, &StopSignals::stopRequested, &app, [&systemd](int signal) {
    std::fprintf(stderr, "player: stopping on signal %d\n", signal);
    systemd.stopping();
    QCoreApplication::exit(0);
  });

  const std::vector<std::string> arguments(commandLine.begin() + 1, commandLine.end());
  Outcome outcome;
  const int started = appMain(&platform, &window, &arguments);
  // Registered after the module's static objects exist, so that it runs before they go.
  if (started < 0) {
    korvanta::platform::endAtOnceOnLibraryExit(
        reinterpret_cast<KorvantaAppAbruptEnd>(module.resolve("korvanta_app_abrupt_end")));
  }
  outcome.exitCode = started < 0 ? QGuiApplication::exec() : started;

  outcome.restart = platform.restartRequested();
  // From here the stop ends in time, whatever hangs in it (a restart too: it then starts anew).
  StopDeadline::start();
  // A restart keeps the process (and so systemd's view of it): it says READY=1 again instead.
  if (!outcome.restart) systemd.stopping();
  // The module's views live in the window and its worker uses the platform: both go first. The
  // window stays until the service has said its goodbyes.
  StopDeadline::step("in the application's shutdown");
  appShutdown();
  StopDeadline::step("closing the window");
  window.close();
  platform.releaseSingleInstance();
  StopDeadline::step("at exit");
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  korvanta::platform::limitHeapRetention();
  // Taken before Qt removes its own options: a restart repeats the command line as given.
  const std::vector<std::string> commandLine(argv, argv + argc);

  QCoreApplication::setApplicationName(QStringLiteral("korvanta-player"));
  QCoreApplication::setApplicationVersion(QStringLiteral(KORVANTA_VERSION));

  // Answered before any display is needed.
  for (size_t i = 1; i < commandLine.size(); ++i) {
    const std::string& argument = commandLine[i];
    if (argument == "-h" || argument == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (argument == "-v" || argument == "--version") {
      std::printf("player %s\n", KORVANTA_VERSION);
      return 0;
    }
    if (argument == "--identity") return printIdentity();
  }
  if (korvanta::platform::displayServerMissing()) {
    fail(QString::fromUtf8(korvanta::platform::kNoDisplayMessage));
    return korvanta::platform::kNoDisplayExitCode;
  }

  korvanta::platform::prepareProcessEnvironment();
  korvanta::platform::startWebEngine();
  const Outcome outcome = run(argc, argv, commandLine);
  korvanta::platform::exitInOrder();
  if (!outcome.restart) return outcome.exitCode;
  korvanta::platform::StopDeadline::cancel();

  const std::string failure = korvanta::platform::restartProcess(commandLine);
  fail(QStringLiteral("cannot start again: %1").arg(QString::fromStdString(failure)));
  return 1;
}

// korvanta-service: the player's service logic without a screen, speaking JSON lines.
#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/platform/host_platform.h"
#include "host/platform/stop_signals.h"
#include "services/korvanta/korvanta_service_background.h"
#include "runtime/side.h"
#include "stdio_host.h"
#include "runtime/config.h"
#include "utilities/support_directory_lock.h"

namespace {

struct Outcome {
  int exitCode = 0;
  bool restart = false;  // RESTART_APP ended the run
};

// Runs the service until it is told to stop.
Outcome run(int& argc, char** argv, const std::vector<std::string>& arguments) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("korvanta-player");
  QCoreApplication::setApplicationVersion(KORVANTA_VERSION);

  korvanta::platform::HostPlatform platform(arguments);
  // Declared after the application so that the side's services go before it.
  korvanta::SideScope side(std::make_shared<korvanta::RealClock>());
  side.side().config().reportProblems();
  korvanta::StdioHost host;
  // A service manager's stop (SIGTERM) or Ctrl-C: the same orderly stop as "stopService".
  korvanta::platform::StopSignals stopSignals;
  QObject::connect(&stopSignals, &korvanta::platform::StopSignals::stopRequested, &host, [&host](int signal) {
    std::fprintf(stderr, "korvanta-service: stopping on signal %d\n", signal);
    host.requestStop();
  });
  korvanta::KorvantaServiceOs::onStart(host, &platform);
  const int exitCode = QCoreApplication::exec();
  return {exitCode, platform.restartRequested()};
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::printf(
          "Usage: korvanta-service\n"
          "Runs the Korvanta Player service logic headless. Standard input takes JSON lines\n"
          "{\"call\":\"event\",\"arguments\":EVENT} and {\"call\":\"stopService\"}; standard output\n"
          "gets {\"call\":\"event\",\"arguments\":EVENT} for every processed event. Logs go to\n"
          "standard error. Configuration: see the player's README (KORVANTA_CONFIG).\n");
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("korvanta-service %s\n", KORVANTA_VERSION);
      return 0;
    }
  }

  // Without its support directory the service could keep nothing: it ends at once, saying why.
  std::optional<korvanta::SupportDirectoryLock> supportLock;
  try {
    supportLock.emplace(korvanta::SupportDirectoryLock::acquire(korvanta::supportDirectory()));
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "korvanta-service: %s\n", failure.what());
    return 1;
  }

  // Taken before Qt removes its own options: a restart repeats the command line as given.
  const std::vector<std::string> arguments(argv, argv + argc);
  const Outcome outcome = run(argc, argv, arguments);
  if (!outcome.restart) return outcome.exitCode;
  // The lock's descriptor closes on exec; let go of it here too, so the new start can take it.
  supportLock.reset();

  // Everything of the first run is gone (its broker connection closed): start afresh.
  const std::string failure = korvanta::platform::restartProcess(arguments);
  std::fprintf(stderr, "korvanta-service: cannot start again: %s\n", failure.c_str());
  return 1;
}

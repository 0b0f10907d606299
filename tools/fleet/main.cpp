// korvanta-fleet: runs many headless players on one machine. See --help.
#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>

#include "fleet.h"
#include "fleet_options.h"

namespace {

// A signal handler may write this type without being torn, and volatile makes the loop's timer
// read it afresh.
volatile std::sig_atomic_t interrupted = 0;

// Only sets the flag, since little else is allowed inside a signal handler; stopping the fleet is
// left to the event loop.
void onSignal(int) { interrupted = 1; }

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("korvanta-fleet");
  QCoreApplication::setApplicationVersion(KORVANTA_VERSION);

  const auto parsed = korvanta::fleet::parseOptions(QCoreApplication::arguments());
  if (!parsed.options) {
    const QByteArray text = parsed.message.toUtf8();
    if (parsed.exitCode == 0) {
      std::fputs(text.constData(), stdout);
    } else {
      std::fprintf(stderr, "korvanta-fleet: %s\nsee korvanta-fleet --help\n", text.constData());
    }
    return parsed.exitCode;
  }
  korvanta::fleet::Fleet fleet(*parsed.options, stdout);
  if (!fleet.start()) return 1;
  // Ctrl-C and SIGTERM stop the players cleanly instead of leaving them running.
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, &fleet, [&fleet] {
    // The flag is polled, so a stop begins up to about 200 ms after the signal. 130 is the shell's
    // customary 128 plus SIGINT's number 2, used here for SIGTERM too.
    if (interrupted) fleet.stop(130);
  });
  watch.start(200);
  return QCoreApplication::exec();
}

// korvanta-devserver: a development CMS for Korvanta Player on 127.0.0.1. See --help.
#include <QCoreApplication>

#include <cstdio>

#include "dev_server.h"
#include "options.h"

// Exits with the parser's code when there is nothing to run, with 1 when the port cannot be bound,
// and otherwise with the event loop's result.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("korvanta-devserver");
  QCoreApplication::setApplicationVersion(KORVANTA_VERSION);

  // The application object must exist by now, as arguments() reads the command line from it.
  const auto parsed = korvanta::devserver::parseOptions(QCoreApplication::arguments());
  if (!parsed.options) {
    const QByteArray text = parsed.message.toUtf8();
    std::FILE* out = parsed.exitCode == 0 ? stdout : stderr;
    std::fprintf(out, "%s%s", text.constData(), text.endsWith('\n') ? "" : "\n");
    if (parsed.exitCode != 0) std::fprintf(stderr, "see korvanta-devserver --help\n");
    return parsed.exitCode;
  }
  const auto& options = *parsed.options;

  korvanta::devserver::DevServer server(options.root, options.faults, options.broker, options.perPlayer);
  // With --port 0 the port bound differs from the one asked for, so the address printed below uses
  // this result and not the option.
  const quint16 port = server.listenLocal(options.port);
  if (port == 0) {
    std::fprintf(stderr, "korvanta-devserver: cannot listen on 127.0.0.1:%u (in use? --port 0 picks a free one)\n",
                 options.port);
    return 1;
  }
  // Scripts read the port from this first line, so it goes out at once.
  std::printf("korvanta-devserver listening on http://127.0.0.1:%u\n", port);
  std::printf("root folder: %s\n", options.root.toUtf8().constData());
  for (const auto& spec : options.faults.specs()) std::printf("fault: %s\n", spec.toUtf8().constData());
  if (options.broker) std::printf("broker: %s\n", options.broker->text().c_str());
  if (options.perPlayer) std::printf("identity: per player\n");
  // Output to a pipe is buffered and exec() does not return while the server runs, so without the
  // flush a waiting script would not see the port.
  std::fflush(stdout);
  return QCoreApplication::exec();
}

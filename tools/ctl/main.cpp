// korvanta-ctl: sends commands to Korvanta players over their MQTT broker. See --help.
#include <QCoreApplication>

#include <mosquitto.h>

#include <cstdio>

#include "commands.h"
#include "ctl_options.h"

// The application object has to exist before arguments() is read. A result without options is only
// printed: help and version to standard output, errors to standard error with a pointer to the
// help.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("korvanta-ctl");
  QCoreApplication::setApplicationVersion(KORVANTA_VERSION);

  const auto parsed = korvanta::ctl::parseOptions(QCoreApplication::arguments());
  if (!parsed.options) {
    const auto& text = parsed.message;
    if (parsed.exitCode == 0) {
      std::fputs(text.c_str(), stdout);
    } else {
      std::fprintf(stderr, "korvanta-ctl: %s\nsee korvanta-ctl --help\n", text.c_str());
    }
    return parsed.exitCode;
  }
  // Library setup and cleanup enclose runCommand, whose client is destroyed before it returns.
  mosquitto_lib_init();
  const int code = korvanta::ctl::runCommand(*parsed.options, stdout, stderr);
  mosquitto_lib_cleanup();
  return code;
}

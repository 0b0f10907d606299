#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

#include "faults.h"
#include "tools/ctl/broker_address.h"

namespace korvanta::devserver {

struct Options {
  quint16 port = 8080;
  QString root;  // canonical path of an existing folder
  FaultSet faults;
  // The MQTT broker that device settings name for the command channel.
  std::optional<BrokerAddress> broker;
  // Each player gets its own device_id, device_unique and topic from its serial number.
  bool perPlayer = false;
};

// The command line's outcome: options to run with, or a text to print and an exit code
// (help and version exit 0 on stdout, errors exit 2 on stderr).
struct ParsedOptions {
  std::optional<Options> options;
  QString message;
  int exitCode = 0;
};

// `arguments` includes the program name, as QCoreApplication::arguments() gives it.
ParsedOptions parseOptions(const QStringList& arguments);

}  // namespace korvanta::devserver

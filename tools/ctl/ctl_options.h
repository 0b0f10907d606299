#pragma once

#include <QStringList>

#include <optional>
#include <string>
#include <vector>

#include "broker_address.h"

namespace korvanta::ctl {

struct Options {
  BrokerAddress broker;
  std::string topic;
  // Empty: the command topic followed by "/status".
  std::string statusTopic;
  std::string user;
  std::string password;
  double timeoutSeconds = 10;
  int64_t delayMs = 0;
  bool wait = false;
  // plays: CSV instead of a table, and the period's ends (ISO 8601; empty: the player's default).
  bool csv = false;
  std::string from;
  std::string to;
  // Screenshot request members that were given ("max", "width", "height", "quality").
  std::vector<std::pair<std::string, int>> screenshot;
  // The command word, lower-case, and its arguments.
  std::string command;
  std::vector<std::string> arguments;

  std::string effectiveStatusTopic() const { return statusTopic.empty() ? topic + "/status" : statusTopic; }
};

// The command line's outcome: options to run with, or a text to print and an exit code
// (help and version exit 0 on stdout, errors exit 2 on stderr).
struct ParsedOptions {
  std::optional<Options> options;
  std::string message;
  int exitCode = 0;
};

// `arguments` includes the program name, as QCoreApplication::arguments() gives it.
ParsedOptions parseOptions(const QStringList& arguments);

}  // namespace korvanta::ctl

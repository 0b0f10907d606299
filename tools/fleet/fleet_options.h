#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace korvanta::fleet {

struct Options {
  int players = 0;
  // The server list's host and port, as the players' server_list_host.
  QString server;
  // Players started per second.
  double rate = 4;
  // Holds a folder per player; empty: a new temporary folder, removed at the end.
  QString home;
  double intervalSeconds = 5;
  // 0: until interrupted.
  double durationSeconds = 0;
  // Reports as JSON lines instead of text.
  bool json = false;
  // The korvanta-service to run; empty: the one beside this program.
  QString service;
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

}  // namespace korvanta::fleet

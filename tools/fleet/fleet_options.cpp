/*
 * Turns the command line into checked options, or into a text and an exit code for the caller to
 * print and return. Help and version are answered before any value is checked, then the values are
 * tested one after another and the first bad one ends the parse. Nothing is printed and the
 * program is not ended from here.
 */
#include "fleet_options.h"

#include <QCommandLineParser>

#include <cmath>

namespace korvanta::fleet {
namespace {

// Without options the caller has nothing to run, and the code 2 sends the message to stderr.
ParsedOptions failure(const QString& message) { return {std::nullopt, message, 2}; }

}  // namespace

ParsedOptions parseOptions(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Runs a fleet of headless Korvanta players (korvanta-service processes) on this machine against\n"
      "one server, and reports each player's state, memory and processor time.\n"
      "Each player has a folder of its own under --home (configuration, support directory,\n"
      "temporary folder, log) and a machine id of its own, kept there, so that it keeps its\n"
      "identity across runs. With `korvanta-devserver --per-player --broker HOST:PORT` each player\n"
      "gets its own device_id and command topic korvanta/DEVICE_ID.\n"
      "\n"
      "States: starting, ready (service up), connected (command channel up), reconnecting,\n"
      "exited. RSS: resident memory; USS: the part of it no other process shares; CPU: user plus\n"
      "system time used so far.");
  const QCommandLineOption help({"h", "help"}, "Show this help and exit.");
  const QCommandLineOption version({"v", "version"}, "Show the version and exit.");
  const QCommandLineOption players("players", "How many players to run (1 to 10000).", "N");
  const QCommandLineOption server("server", "The server list's HOST:PORT.", "HOST:PORT");
  const QCommandLineOption rate("rate", "Players started per second (default 4).", "R", "4");
  const QCommandLineOption home("home", "Folder for the players' folders (default: a temporary one).", "DIR");
  const QCommandLineOption interval("interval", "Seconds between reports (default 5).", "S", "5");
  const QCommandLineOption duration("duration", "Stop the fleet after S seconds (default: at Ctrl-C).", "S", "0");
  const QCommandLineOption json("json", "Report as one JSON object per line.");
  const QCommandLineOption service("service", "The korvanta-service program (default: beside this one).", "PATH");
  parser.addOptions({help, version, players, server, rate, home, interval, duration, json, service});

  // Unlike process(), parse() only reports a failure and does not act on help or version, so both
  // are handled below.
  if (!parser.parse(arguments)) return failure(parser.errorText());
  // Coming before the checks, this lets --help work without the required --players and --server.
  if (parser.isSet(help)) return {std::nullopt, parser.helpText(), 0};
  if (parser.isSet(version)) return {std::nullopt, QStringLiteral("korvanta-fleet " KORVANTA_VERSION "\n"), 0};
  if (!parser.positionalArguments().isEmpty()) {
    return failure("unexpected argument: " + parser.positionalArguments().first());
  }

  Options options;
  bool ok = false;
  // When --players is missing its value is empty, the conversion fails and the same message is
  // given, so the option is required.
  options.players = parser.value(players).toInt(&ok);
  if (!ok || options.players < 1 || options.players > 10000) {
    return failure("--players needs a number from 1 to 10000, not: " + parser.value(players));
  }
  options.server = parser.value(server);
  if (options.server.isEmpty()) return failure("--server HOST:PORT is needed");
  // It goes into each player's configuration file as one line.
  if (options.server.contains('\n') || options.server.contains('\r')) return failure("--server holds a line break");
  const auto positive = [&](const QCommandLineOption& option, double& into, bool zeroAllowed) {
    bool isNumber = false;
    const double value = parser.value(option).toDouble(&isNumber);
    if (!isNumber || !std::isfinite(value) || value < 0 || (value == 0 && !zeroAllowed)) return false;
    into = value;
    return true;
  };
  if (!positive(rate, options.rate, false)) return failure("--rate needs a positive number, not: " + parser.value(rate));
  if (!positive(interval, options.intervalSeconds, false)) {
    return failure("--interval needs a positive number, not: " + parser.value(interval));
  }
  if (!positive(duration, options.durationSeconds, true)) {
    return failure("--duration needs a number of seconds, not: " + parser.value(duration));
  }
  options.home = parser.value(home);
  options.json = parser.isSet(json);
  // Left empty when not given; Fleet::start then takes the program beside this one.
  options.service = parser.value(service);
  return {options, {}, 0};
}

}  // namespace korvanta::fleet

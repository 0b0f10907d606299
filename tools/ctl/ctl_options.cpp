/*
 * Turns the command line into options to run with, or into a text and an exit code when there is
 * nothing to run. Qt's parser reads the switches first; help and version return early, values are
 * converted and checked for range, then come the rules of the command word and last the options
 * that belong to other commands. The first problem found ends the work. runCommand relies on these
 * checks: it indexes the arguments and parses the event data without testing them again.
 */
#include "ctl_options.h"

#include <QCommandLineParser>

#include <nlohmann/json.hpp>

#include "runtime/constants/enums.h"
#include "vocabulary.h"

namespace korvanta::ctl {

namespace {

// The 2 is the same number as kBadArguments in commands.h and the "bad arguments" of the help
// text.
ParsedOptions failure(const QString& message) { return {std::nullopt, message.toStdString(), 2}; }

// A status filter that finds the players of the usual layout, "korvanta/DEVICE_ID/status".
constexpr const char* kPlayersFilter = "korvanta/+/status";

// Builds the help from the tables in the vocabulary, so that it lists the same types and events
// that the argument checks accept. The indent of 24 is the column at which the descriptions of the
// commands begin; the event names are set two further in and wrapped at 98 characters.
std::string description() {
  // The first literal becomes a std::string so that the + further down joins strings; two literals
  // cannot be added.
  return std::string("Sends a command to Korvanta players over their MQTT broker and prints the reply.\n"
    "\n"
    "Commands:\n"
    "  info [TYPE]           DEVICE_INFO; prints the reply. TYPE is one of:\n") +
    infoTypesHelp(24) +
    "  screenshot FILE.jpg   SCREENSHOT; writes the JPEG image of the reply to FILE.jpg\n"
    "                        (--max, --width, --height, --quality shape the image)\n"
    "  toast TEXT            TOAST: shows TEXT on the screen; prints \"sent\"\n"
    "  status                prints the status number retained on the status topic, with its\n"
    "                        meaning:\n" +
    statusMeaningsHelp(24) +
    "  send EVENT [JSON]     any event, with JSON as its data; with --wait, prints the reply.\n"
    "                        EVENT is one of:\n" +
    wrapList(eventNames(), 98, "                          ") +
    "  plays                 DEVICE_INFO \"plays\": plays and seconds per content and source, and\n"
    "                        the journal of undelivered records, as a table (--csv: as CSV);\n"
    "                        --from and --to (ISO 8601) give the period, by default the last 24 h\n"
    "  players               the players on the broker, from their retained status values\n"
    "                        (--status-topic FILTER, default " +
    kPlayersFilter +
    "): topic, status in words\n"
    "                        and when it was seen: \"retained\" for the value the broker kept\n"
    "                        (MQTT keeps no time with it); with --wait it listens until\n"
    "                        --timeout and gives each change the time it arrived\n"
    "\n"
    "Exit codes: 0 done, 1 a reply that cannot be used or a file that cannot be written,\n"
    "2 bad arguments, 3 broker unreachable or refused, 4 no reply or status in time.";
}

}  // namespace

ParsedOptions parseOptions(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromStdString(description()));
  const QCommandLineOption help({"h", "help"}, "Show this help and exit.");
  const QCommandLineOption version({"v", "version"}, "Show the version and exit.");
  const QCommandLineOption broker("broker", "The broker, HOST:PORT (port 1883 when left out).", "HOST:PORT");
  const QCommandLineOption topic("topic", "The player's command topic.", "TOPIC");
  const QCommandLineOption statusTopic(
      "status-topic", "The status topic (default: TOPIC/status); players: a topic filter.", "TOPIC");
  const QCommandLineOption user("user", "User name for the broker.", "USER");
  const QCommandLineOption password("password", "Password for the broker.", "PASSWORD");
  // The default is text and goes through the same conversion and check as a value that was typed.
  const QCommandLineOption timeout("timeout", "Seconds to wait for the broker and a reply (default 10).", "SECONDS",
                                   "10");
  const QCommandLineOption delay("delay", "Milliseconds the player waits before it raises the event (default 0).",
                                 "MS", "0");
  const QCommandLineOption wait("wait", "send: wait for the reply and print it; players: listen until --timeout.");
  const QCommandLineOption max("max", "screenshot: limit of the longer side, in pixels.", "N");
  const QCommandLineOption width("width", "screenshot: width in pixels.", "N");
  const QCommandLineOption height("height", "screenshot: height in pixels.", "N");
  const QCommandLineOption quality("quality", "screenshot: JPEG quality (player default 90).", "N");
  const QCommandLineOption csv("csv", "plays: print CSV instead of a table.");
  const QCommandLineOption from("from", "plays: the start of the period (ISO 8601).", "TIME");
  const QCommandLineOption to("to", "plays: the end of the period (ISO 8601).", "TIME");
  parser.addOptions({help, version, broker, topic, statusTopic, user, password, timeout, delay, wait, max, width,
                     height, quality, csv, from, to});
  parser.addPositionalArgument("COMMAND", "info, screenshot, toast, status, send, plays or players; see above.");

  // parse() reports errors to its caller, whereas process() would print them and end the program
  // here. Help and version are handled below for the same reason: the caller does the printing.
  if (!parser.parse(arguments)) return failure(parser.errorText());
  // Help and version come before the required options are checked, so they work without --broker.
  if (parser.isSet(help)) return {std::nullopt, parser.helpText().toStdString(), 0};
  if (parser.isSet(version)) return {std::nullopt, "korvanta-ctl " KORVANTA_VERSION "\n", 0};

  Options options;
  if (!parser.isSet(broker)) return failure("--broker HOST:PORT is needed");
  const auto address = parseBrokerAddress(parser.value(broker));
  if (!address) return failure("--broker needs HOST:PORT with a port from 1 to 65535, not: " + parser.value(broker));
  options.broker = *address;
  // An option that was not given reads as an empty string, and the checks below take empty to mean
  // not given.
  options.topic = parser.value(topic).toStdString();
  options.statusTopic = parser.value(statusTopic).toStdString();
  options.user = parser.value(user).toStdString();
  options.password = parser.value(password).toStdString();
  // MQTT 3.1.1 does not allow a password without a user name.
  if (parser.isSet(password) && !parser.isSet(user)) return failure("--password needs --user");
  options.wait = parser.isSet(wait);
  options.csv = parser.isSet(csv);
  options.from = parser.value(from).toStdString();
  options.to = parser.value(to).toStdString();

  // Shared by the number conversions below; each one sets it anew, so it has to be tested before
  // the next conversion.
  bool ok = false;
  options.timeoutSeconds = parser.value(timeout).toDouble(&ok);
  // Written as !(x > 0) so that NaN, for which every comparison is false, is refused as well. The
  // upper limit of 86400 seconds, one day, also shuts out infinity.
  if (!ok || !(options.timeoutSeconds > 0) || options.timeoutSeconds > 86400) {
    return failure("--timeout needs a number of seconds above 0, not: " + parser.value(timeout));
  }
  // Only whole numbers convert: 250 is taken, while 2.5 and an empty value are refused.
  options.delayMs = parser.value(delay).toLongLong(&ok);
  if (!ok || options.delayMs < 0) return failure("--delay needs a number of milliseconds, 0 or more");

  // Only options that were given are added, in this fixed order whatever their order on the
  // command line.
  for (const auto* option : {&max, &width, &height, &quality}) {
    if (!parser.isSet(*option)) continue;
    // The option's name serves both for the error text and as the member name in the screenshot
    // request: --width 800 becomes the pair "width", 800.
    const QString name = option->names().first();
    const int value = parser.value(*option).toInt(&ok);
    if (!ok || value < 0) return failure("--" + name + " needs a whole number, 0 or more");
    options.screenshot.emplace_back(name.toStdString(), value);
  }

  QStringList positional = parser.positionalArguments();
  if (positional.isEmpty()) return failure("a command is needed: info, screenshot, toast, status, send, plays or players");
  // Taking the command word out leaves only its arguments in the list, so `count` below does not
  // include it. Lower case lets Status and STATUS work like status.
  options.command = positional.takeFirst().toLower().toStdString();
  for (const auto& argument : positional) options.arguments.push_back(argument.toStdString());
  const auto count = options.arguments.size();
  const auto& command = options.command;

  // These two commands only read status topics and publish nothing, so they can do without a
  // command topic.
  if (command != "status" && command != "players" && options.topic.empty()) {
    return failure("--topic TOPIC is needed");
  }
  if (command == "status") {
    // Either one is enough, because the status topic is derived from the command topic when it is
    // not given: a/b gives a/b/status.
    if (options.topic.empty() && options.statusTopic.empty()) return failure("status needs --topic or --status-topic");
    if (count != 0) return failure("status takes no argument");
  } else if (command == "info") {
    if (count > 1) return failure("info takes at most one argument, the type");
    // The type is compared exactly, case included, so screen is accepted and Screen is not.
    if (count == 1 && !isInfoType(options.arguments[0])) {
      return failure("no such info type: " + QString::fromStdString(options.arguments[0]));
    }
  } else if (command == "screenshot") {
    if (count != 1) return failure("screenshot needs one argument, the file to write");
  } else if (command == "toast") {
    if (count != 1) return failure("toast needs one argument, the text (quote it)");
  } else if (command == "send") {
    if (count < 1 || count > 2) return failure("send needs an event name and optionally its JSON data");
    // Event names may be typed in any case, and the upper-case form is stored as the one to send:
    // toast goes out as TOAST.
    const QString name = QString::fromStdString(options.arguments[0]).toUpper();
    if (!eventTypeFromName(name.toStdString())) return failure("no such event: " + name);
    options.arguments[0] = name.toStdString();
    // accept() only checks the syntax. The text is kept as it is and parsed when the command runs,
    // where bad JSON would throw.
    if (count == 2 && !nlohmann::json::accept(options.arguments[1])) {
      return failure("the event data is not valid JSON: " + QString::fromStdString(options.arguments[1]));
    }
  } else if (command == "plays") {
    if (count != 0) return failure("plays takes no argument");
  } else if (command == "players") {
    if (count != 0) return failure("players takes no argument");
    // Refused rather than ignored, since this command looks for many players and a command topic
    // would have no effect.
    if (!options.topic.empty()) return failure("players takes --status-topic FILTER, not --topic");
    // Has to be filled in here: with both topics empty, effectiveStatusTopic() would give just
    // "/status".
    if (options.statusTopic.empty()) options.statusTopic = kPlayersFilter;
  } else {
    return failure("unknown command: " + QString::fromStdString(command));
  }
  // Options of another command are an error instead of being dropped silently, so status --csv
  // fails with a message. The same holds for the two checks below.
  if ((options.csv || !options.from.empty() || !options.to.empty()) && command != "plays") {
    return failure("--csv, --from and --to belong to plays");
  }
  if (!options.screenshot.empty() && command != "screenshot") {
    return failure("--max, --width, --height and --quality belong to screenshot");
  }
  if (options.wait && command != "send" && command != "players") return failure("--wait belongs to send and players");
  return {options, {}, 0};
}

}  // namespace korvanta::ctl

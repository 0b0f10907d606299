/*
 * Reads the command line into Options, or into a text and exit code for the caller to print and
 * return. Syntax is checked first, then help and version, then stray arguments and the values one
 * by one; the first problem ends the parse, so Options are returned only when all of it is valid.
 * Nothing is printed here, and the broker address and fault texts are checked by the parsers that
 * own their formats.
 */
#include "options.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

namespace korvanta::devserver {

namespace {

ParsedOptions failure(const QString& message) { return {std::nullopt, message, 2}; }

}  // namespace

ParsedOptions parseOptions(const QStringList& arguments) {
  QCommandLineParser parser;
  // The fault kinds listed here repeat the table that parseFault reads, so a new kind has to be
  // added in both.
  parser.setApplicationDescription(
      "Development CMS server for Korvanta Player, on 127.0.0.1 only.\n"
      "POST /servers/   server settings: built-in defaults with ROOT/server.json merged over them\n"
      "POST /check-in/  server settings and the device settings of ROOT/device.json\n"
      "GET, HEAD /PATH  the file ROOT/PATH, streamed, with its length; never a file outside ROOT.\n"
      "                 Files carry an ETag and Last-Modified; a GET with Range: bytes=N- (or N-M)\n"
      "                 gets 206 and that part, unless an If-Range names another version\n"
      "GET /_faults/    the faults switched on, as a JSON array\n"
      "POST /_faults/   a JSON array of faults replacing those switched on ([] clears them)\n"
      "Files are read on every request; \"server_ver\" and \"ver\" follow their content.\n"
      "In every .json file served, {{server}} stands for http://127.0.0.1:PORT.\n"
      "\n"
      "Faults, each for one request path (as in the request log, decoded):\n"
      "  slow:PATH:BYTES_PER_SECOND  the body goes out at that rate\n"
      "  drop:PATH:N                 the full length is announced, N body bytes sent, then the\n"
      "                              connection is closed (each answer: a 206 counts its own body)\n"
      "  fail:PATH                   status 500\n"
      "  missing:PATH                status 404, as if the file were not there\n"
      "  notjson:PATH                status 200 with a plain-text body that is not JSON\n"
      "  nolength:PATH               no Content-Length: the body goes in chunks\n"
      "  norange:PATH                Range is ignored: the whole file with status 200\n"
      "\n"
      "With --broker HOST:PORT, device settings without a \"notification\" of their own get one\n"
      "naming that broker, with the command topic korvanta/DEVICE_ID (status: korvanta/DEVICE_ID/status).\n"
      "\n"
      "With --per-player, a check-in whose post data carries a \"serial_number\" (a 128-bit id in\n"
      "hexadecimal) gets its own \"device_unique\" (the id's 32 digits) and \"device_id\" (the file's\n"
      "device_id, or \"player\", then \"-\" and the id's first 12 digits), and so its own topic.");
  const QCommandLineOption help({"h", "help"}, "Show this help and exit.");
  const QCommandLineOption version({"v", "version"}, "Show the version and exit.");
  const QCommandLineOption port("port", "Port on 127.0.0.1 (default 8080; 0 picks a free one).", "N", "8080");
  const QCommandLineOption root("root", "Folder holding device.json and server.json (default: current folder).",
                                "DIR", ".");
  const QCommandLineOption fault("fault", "Switch a fault on from the start (repeatable); see above.", "SPEC");
  const QCommandLineOption broker("broker", "MQTT broker for the players' command channel; see above.", "HOST:PORT");
  const QCommandLineOption perPlayer("per-player", "Give each player its own identity; see above.");
  parser.addOptions({help, version, port, root, fault, broker, perPlayer});

  // parse, unlike process, neither prints nor exits on an error, so the message can go back to the
  // caller. An unknown option fails here even beside --help.
  if (!parser.parse(arguments)) return failure(parser.errorText());
  // Ahead of the value checks, so help and version work beside a bad --port or --root.
  if (parser.isSet(help)) return {std::nullopt, parser.helpText(), 0};
  if (parser.isSet(version)) return {std::nullopt, QStringLiteral("korvanta-devserver " KORVANTA_VERSION "\n"), 0};
  if (!parser.positionalArguments().isEmpty()) {
    return failure("unexpected argument: " + parser.positionalArguments().first());
  }

  Options options;
  bool isNumber = false;
  const uint number = parser.value(port).toUInt(&isNumber);
  // The bound comes before the cast: 65536 cast to quint16 would be 0, which means a free port.
  // toUInt has already refused texts such as "-1" or "80a".
  if (!isNumber || number > 65535) return failure("--port needs a number from 0 to 65535, not: " + parser.value(port));
  options.port = static_cast<quint16>(number);

  const QFileInfo folder(parser.value(root));
  if (!folder.isDir()) return failure("--root is not a folder: " + parser.value(root));
  // canonicalFilePath resolves links and ".." but gives an empty text for a path that does not
  // exist, hence the folder check before it.
  options.root = folder.canonicalFilePath();

  if (parser.isSet(broker)) {
    options.broker = parseBrokerAddress(parser.value(broker));
    if (!options.broker) return failure("--broker needs HOST:PORT with a port from 1 to 65535, not: " + parser.value(broker));
  }

  options.perPlayer = parser.isSet(perPlayer);

  QString error;
  // Without --fault the list is empty and replace leaves an empty set. One bad spec refuses them
  // all.
  if (!options.faults.replace(parser.values(fault), &error)) return failure("--fault: " + error);
  return {options, {}, 0};
}

}  // namespace korvanta::devserver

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
  parser.setApplicationDescription(
      "Development CMS server for Korvanta Player, on 127.0.0.1 only.\n"
      "POST /servers/   server settings: built-in defaults with ROOT/server.json merged over them\n"
      "POST /check-in/  server settings and the device settings of ROOT/device.json\n"
      "Files are read on every request; \"server_ver\" and \"ver\" follow their content.");
  const QCommandLineOption help({"h", "help"}, "Show this help and exit.");
  const QCommandLineOption version({"v", "version"}, "Show the version and exit.");
  const QCommandLineOption port("port", "Port on 127.0.0.1 (default 8080; 0 picks a free one).", "N", "8080");
  const QCommandLineOption root("root", "Folder holding device.json and server.json (default: current folder).",
                                "DIR", ".");
  parser.addOptions({help, version, port, root});

  if (!parser.parse(arguments)) return failure(parser.errorText());
  if (parser.isSet(help)) return {std::nullopt, parser.helpText(), 0};
  if (parser.isSet(version)) return {std::nullopt, QStringLiteral("korvanta-devserver " KORVANTA_VERSION "\n"), 0};
  if (!parser.positionalArguments().isEmpty()) {
    return failure("unexpected argument: " + parser.positionalArguments().first());
  }

  Options options;
  bool isNumber = false;
  const uint number = parser.value(port).toUInt(&isNumber);
  if (!isNumber || number > 65535) return failure("--port needs a number from 0 to 65535, not: " + parser.value(port));
  options.port = static_cast<quint16>(number);

  const QFileInfo folder(parser.value(root));
  if (!folder.isDir()) return failure("--root is not a folder: " + parser.value(root));
  options.root = folder.canonicalFilePath();
  return {options, {}, 0};
}

}  // namespace korvanta::devserver

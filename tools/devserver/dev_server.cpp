/*
 * Answers HTTP requests in one pass: the decoded path picks a fault plan, route builds a Reply
 * from the settings, the log sink or the root folder, a GET may be narrowed to a byte range, and
 * send hands the result to a Transfer. The plan acts at three stages: status faults replace the
 * answer in route, the range fault skips the narrowing, and the speed, drop and length faults
 * shape the delivery in send. listenLocal has to succeed first, since it makes the settings and
 * file sources that route uses.
 */
#include "dev_server.h"

#include <QDateTime>
#include <QHttpServerRequest>
#include <QTcpSocket>
#include <QUrl>

#include <cstdio>
#include <utility>

#include "ranges.h"
#include "transfer.h"

namespace korvanta::devserver {

namespace {

const QString kServersPath = QStringLiteral("/servers/");
const QString kCheckInPath = QStringLiteral("/check-in/");
const QString kFaultsPath = QStringLiteral("/_faults/");

QByteArray methodName(QHttpServerRequest::Method method) {
  switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    case QHttpServerRequest::Method::Connect: return "CONNECT";
    case QHttpServerRequest::Method::Trace: return "TRACE";
    default: return "UNKNOWN";
  }
}

// What the post data says about the player, for the log: its "device_id" and "ver" as JSON
// (so that no value can break the line), or that the body was not post data.
QByteArray describePostData(const QByteArray& body) {
  if (body.isEmpty()) return {};
  // With exceptions off, a body that does not parse gives a discarded value, which is no object,
  // so it is reported in the log and never throws.
  const Json data = Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
  if (!data.is_object()) return " post data: not a JSON object";
  const auto field = [&](const char* key) {
    const auto it = data.find(key);
    // ASCII-only output escapes line breaks and control characters, and a string keeps its quotes,
    // so a device_id of "-" differs from the bare - of a missing key.
    return it == data.end() ? std::string("-") : it->dump(-1, ' ', true, Json::error_handler_t::replace);
  };
  return QByteArray(" device_id=") + field("device_id").c_str() + " ver=" + field("ver").c_str();
}

QByteArray jsonBody(const Json& json) {
  return QByteArray::fromStdString(json.dump(2, ' ', false, Json::error_handler_t::replace)) + '\n';
}

Json jsonList(const QStringList& texts) {
  // Starts as an array, because a default Json is null and an empty list would then be answered as
  // null, not [].
  Json list = Json::array();
  for (const auto& text : texts) list.push_back(text.toStdString());
  return list;
}

QByteArray header(const QHttpServerRequest& request, const char* wanted) {
  for (const auto& [name, value] : request.headers()) {
    if (name.compare(wanted, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

bool asksToClose(const QHttpServerRequest& request) {
  return header(request, "connection").trimmed().compare("close", Qt::CaseInsensitive) == 0;
}

// A file as a server without range support sends it: whole, whatever the request asks.
Reply withoutRanges(Reply reply) {
  reply.headers.removeIf([](const auto& line) { return line.first == "Accept-Ranges"; });
  return reply;
}

void writeLogLine(QByteArray line) {
  // One call per line, so that lines never interleave.
  line += '\n';
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
  std::fflush(stderr);
}

}  // namespace

DevServer::DevServer(QString root, FaultSet faults, std::optional<BrokerAddress> broker, bool perPlayer,
                     QObject* parent)
    : QAbstractHttpServer(parent),
      root_(std::move(root)),
      faults_(std::move(faults)),
      broker_(std::move(broker)),
      perPlayer_(perPlayer) {}

DevServer::~DevServer() = default;

// The sources need the address with the real port, and port 0 leaves the choice to the system, so
// they are made only after the bind. When it fails they stay null.
quint16 DevServer::listenLocal(quint16 port) {
  const quint16 bound = listen(QHostAddress::LocalHost, port);
  if (bound != 0) {
    const QByteArray base = "http://127.0.0.1:" + QByteArray::number(bound);
    settings_ = std::make_unique<SettingsSource>(root_, base, broker_, perPlayer_);
    files_ = std::make_unique<FileSource>(root_, base);
  }
  return bound;
}

bool DevServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  // Decoded, because faults and the fixed paths are compared as plain text: a request for
  // /a%20b.jpg meets a fault set for "/a b.jpg".
  const QString path = request.url().path(QUrl::FullyDecoded);
  // The switch board itself never fails, or a test could not switch a fault off again.
  if (path == kFaultsPath) {
    send(request, socket, faultsReply(request), {});
    return true;
  }
  const FaultPlan plan = faults_.planFor(path);
  Reply reply = route(request, path, plan);
  if (plan.noRange) {
    reply = withoutRanges(std::move(reply));
  } else if (request.method() == QHttpServerRequest::Method::Get) {
    // Only for GET: a HEAD reports the length of the whole file even when it carries a Range.
    reply = applyRange(std::move(reply), header(request, "range"), header(request, "if-range"));
  }
  send(request, socket, std::move(reply), plan);
  // True tells the base class that the request is answered; with false it would call
  // missingHandler, and a second answer would go out on the socket.
  return true;
}

void DevServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
  send(request, socket, Reply::text(404, "text/plain", "not found\n"), {});
}

// Faults come before the method and path checks, so they cover every path that gets here, and a
// faulted log write is not stored. With several on one path the order decides: fail and missing
// together give 500.
Reply DevServer::route(const QHttpServerRequest& request, const QString& path, const FaultPlan& plan) const {
  if (plan.fail) return Reply::text(500, "text/plain", "failing on purpose\n");
  if (plan.missing) return Reply::text(404, "text/plain", "not found\n");
  if (plan.notJson) return Reply::text(200, "text/plain", "this answer is plain text, not JSON\n");

  const auto method = request.method();
  const bool isServers = path == kServersPath;
  if (isServers || path == kCheckInPath) {
    // GET as well as POST, so that the answers can be looked at from a browser or curl.
    if (method != QHttpServerRequest::Method::Post && method != QHttpServerRequest::Method::Get) {
      return Reply::text(405, "text/plain", "use POST or GET\n");
    }
    return settingsReply(!isServers, request.body());
  }
  if (path == CloudLogSink::kTokenPath || path == CloudLogSink::kWritePath) {
    if (method != QHttpServerRequest::Method::Post) return Reply::text(405, "text/plain", "use POST\n");
    if (path == CloudLogSink::kTokenPath) return Reply::text(200, "application/json", CloudLogSink::token());
    // The sink changes although route is const: constness stops at the unique_ptr.
    if (!cloudLog_->write(request.body())) {
      return Reply::text(400, "application/json", R"({"error":{"message":"no entries"}})" "\n", "no entries");
    }
    return Reply::text(200, "application/json", "{}\n");
  }
  if (path == CloudLogSink::kEntriesListPath) {
    // Only the exact query counts: ?summary leaves the entries out, ?summary=1 lists them.
    return Reply::text(200, "application/json",
                       jsonBody(cloudLog_->listing(request.url().query() == QStringLiteral("summary"))));
  }
  if (method != QHttpServerRequest::Method::Get && method != QHttpServerRequest::Method::Head) {
    return Reply::text(405, "text/plain", "use GET or HEAD\n");
  }
  // HEAD gets the same reply as GET, body device included; send marks it head-only, so that no
  // body bytes follow the header lines.
  return files_->reply(path);
}

Reply DevServer::settingsReply(bool withDevice, const QByteArray& postData) const {
  const auto failed = [](const QString& error) { return Reply::text(500, "text/plain", error.toUtf8() + '\n', error); };
  const Document server = settings_->serverSettings();
  if (!server.ok()) return failed(server.error);

  // The inner pair starts with a string, so the braces make an object with one key, not a nested
  // array.
  Json answer = {{"server-settings", server.json}};
  if (withDevice) {
    const Json player = Json::parse(postData.constBegin(), postData.constEnd(), nullptr, false);
    const Document device = settings_->deviceSettings(server.json, player);
    if (!device.ok()) return failed(device.error);
    answer["settings"] = device.json;
  }
  return Reply::text(200, "application/json", jsonBody(answer));
}

Reply DevServer::faultsReply(const QHttpServerRequest& request) {
  const auto method = request.method();
  if (method == QHttpServerRequest::Method::Post) {
    const auto refused = [](const QString& error) { return Reply::text(400, "text/plain", error.toUtf8() + '\n', error); };
    const QByteArray body = request.body();
    const Json specs = Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (!specs.is_array()) return refused("the body must be a JSON array of fault texts");
    // All texts are gathered before replace is called, so one wrong element leaves the faults in
    // force untouched.
    QStringList texts;
    for (const auto& spec : specs) {
      if (!spec.is_string()) return refused("the body must be a JSON array of fault texts");
      texts << QString::fromStdString(spec.get<std::string>());
    }
    QString error;
    if (!faults_.replace(texts, &error)) return refused(error);
  } else if (method != QHttpServerRequest::Method::Get && method != QHttpServerRequest::Method::Head) {
    return Reply::text(405, "text/plain", "use GET or POST\n");
  }
  return Reply::text(200, "application/json", jsonBody(jsonList(faults_.specs())));
}

void DevServer::send(const QHttpServerRequest& request, QTcpSocket* socket, Reply reply, const FaultPlan& plan) {
  Delivery delivery;
  delivery.headOnly = request.method() == QHttpServerRequest::Method::Head;
  delivery.announceLength = !plan.noLength;
  delivery.closeAfter = asksToClose(request);
  delivery.bytesPerSecond = plan.bytesPerSecond;
  delivery.dropAfter = plan.dropAfter;

  // The line goes out when the body has: with the bytes that really went.
  QByteArray head = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8();
  // The encoded path keeps spaces and line breaks out of the line; the comparison below needs the
  // decoded one.
  head += ' ' + methodName(request.method()) + ' ' + request.url().path(QUrl::FullyEncoded).toUtf8();
  head += ' ' + QByteArray::number(reply.status);
  head += ' ' + request.remoteAddress().toString().toUtf8() + ':' + QByteArray::number(socket->peerPort());
  QByteArray tail;
  const QString path = request.url().path(QUrl::FullyDecoded);
  if (path == kServersPath || path == kCheckInPath) tail += describePostData(request.body());
  for (const auto& spec : plan.applied) tail += " fault: " + spec.toUtf8();
  if (!reply.error.isEmpty()) tail += " error: " + reply.error.toUtf8().replace('\n', ' ');

  // The callback may run during start or long after it, when request and reply may be gone, so it
  // holds copies of the text built above. reply.error has to be read before the move.
  Transfer::start(socket, std::move(reply), delivery, [head, tail](qint64 bodyBytes, const QString& error) {
    QByteArray line = head + ' ' + QByteArray::number(bodyBytes) + " bytes" + tail;
    if (!error.isEmpty()) line += " error: " + error.toUtf8();
    writeLogLine(std::move(line));
  });
}

}  // namespace korvanta::devserver

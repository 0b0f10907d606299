#include "dev_server.h"

#include <QDateTime>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpSocket>

#include <cstdio>
#include <utility>

namespace korvanta::devserver {

namespace {

const QString kServersPath = QStringLiteral("/servers/");
const QString kCheckInPath = QStringLiteral("/check-in/");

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
  const Json data = Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
  if (!data.is_object()) return " post data: not a JSON object";
  const auto field = [&](const char* key) {
    const auto it = data.find(key);
    return it == data.end() ? std::string("-") : it->dump(-1, ' ', true, Json::error_handler_t::replace);
  };
  return QByteArray(" device_id=") + field("device_id").c_str() + " ver=" + field("ver").c_str();
}

QByteArray jsonBody(const Json& json) {
  return QByteArray::fromStdString(json.dump(2, ' ', false, Json::error_handler_t::replace)) + '\n';
}

}  // namespace

DevServer::DevServer(QString root, QObject* parent) : QAbstractHttpServer(parent), root_(std::move(root)) {}

DevServer::~DevServer() = default;

quint16 DevServer::listenLocal(quint16 port) {
  const quint16 bound = listen(QHostAddress::LocalHost, port);
  if (bound != 0) {
    settings_ = std::make_unique<SettingsSource>(
        root_, QStringLiteral("http://127.0.0.1:%1%2").arg(bound).arg(kCheckInPath));
  }
  return bound;
}

bool DevServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  send(request, socket, route(request));
  return true;
}

void DevServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
  send(request, socket, {404, "text/plain", "not found\n", {}});
}

DevServer::Reply DevServer::route(const QHttpServerRequest& request) const {
  const QString path = request.url().path(QUrl::FullyEncoded);
  const bool isServers = path == kServersPath;
  if (!isServers && path != kCheckInPath) return {404, "text/plain", "not found\n", {}};

  // GET as well as POST, so that the answers can be looked at from a browser or curl.
  const auto method = request.method();
  if (method != QHttpServerRequest::Method::Post && method != QHttpServerRequest::Method::Get) {
    return {405, "text/plain", "use POST or GET\n", {}};
  }
  return settingsReply(!isServers);
}

DevServer::Reply DevServer::settingsReply(bool withDevice) const {
  const auto failed = [](const QString& error) {
    return Reply{500, "text/plain", error.toUtf8() + '\n', error};
  };
  const Document server = settings_->serverSettings();
  if (!server.ok()) return failed(server.error);

  Json answer = {{"server-settings", server.json}};
  if (withDevice) {
    const Document device = settings_->deviceSettings(server.json);
    if (!device.ok()) return failed(device.error);
    answer["settings"] = device.json;
  }
  return {200, "application/json", jsonBody(answer), {}};
}

void DevServer::send(const QHttpServerRequest& request, QTcpSocket* socket, const Reply& reply) {
  auto responder = makeResponder(request, socket);
  responder.write(reply.body, {{"Content-Type", reply.contentType}},
                  static_cast<QHttpServerResponder::StatusCode>(reply.status));

  // One line per request, written with one call so that lines never interleave.
  QByteArray line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8();
  line += ' ' + methodName(request.method()) + ' ' + request.url().path(QUrl::FullyEncoded).toUtf8();
  line += ' ' + QByteArray::number(reply.status);
  line += ' ' + request.remoteAddress().toString().toUtf8() + ':' + QByteArray::number(socket->peerPort());
  line += ' ' + QByteArray::number(reply.body.size()) + " bytes";
  line += describePostData(request.body());
  if (!reply.error.isEmpty()) line += " error: " + reply.error.toUtf8().replace('\n', ' ');
  line += '\n';
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
  std::fflush(stderr);
}

}  // namespace korvanta::devserver

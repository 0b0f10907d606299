#include "host/platform/local_single_instance.h"

#include <QCoreApplication>
#include <QCoroLocalSocket>
#include <QCoroTask>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <nlohmann/json.hpp>

namespace korvanta::platform {
namespace {

constexpr int kConnectTimeoutMs = 1000;
constexpr int kWriteTimeoutMs = 1000;
// A later start writes its one line at once; a connection that stays silent is dropped.
constexpr int kReadTimeoutMs = 2000;
// Arguments beyond this are not a command line; the connection is dropped.
constexpr qsizetype kMaxPayload = 1 << 20;

QCoro::Task<> receive(QLocalSocket* accepted, std::shared_ptr<LocalSingleInstance::Handlers> handlers) {
  QPointer<QLocalSocket> socket(accepted);
  QByteArray data;
  while (socket && !data.contains('\n') && data.size() <= kMaxPayload) {
    if (socket->bytesAvailable() > 0) {
      data += socket->readAll();
      continue;
    }
    if (socket->state() != QLocalSocket::ConnectedState) break;
    if (!co_await qCoro(socket.data()).waitForReadyRead(kReadTimeoutMs)) {
      if (!socket || socket->bytesAvailable() == 0) break;
    }
  }
  if (socket) socket->deleteLater();
  if (data.isEmpty()) co_return;  // connected and left without a word

  const auto end = data.indexOf('\n');
  const auto arguments = LocalSingleInstance::decode(data.left(end < 0 ? data.size() : end).toStdString());
  if (!arguments) {
    qWarning("single instance: ignored a malformed message from a later start");
    co_return;
  }
  if (!handlers->active) co_return;
  if (handlers->activate) handlers->activate();
  if (handlers->onSecondStart) handlers->onSecondStart(*arguments);
}

}  // namespace

LocalSingleInstance::LocalSingleInstance(QString name, std::function<void()> activate)
    : name_(std::move(name)), handlers_(std::make_shared<Handlers>()) {
  handlers_->activate = std::move(activate);
}

LocalSingleInstance::~LocalSingleInstance() { release(); }

std::string LocalSingleInstance::encode(const std::vector<std::string>& arguments) {
  // An argument that is not valid UTF-8 gets replacement characters rather than failing the
  // hand-over.
  return nlohmann::json(arguments).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::vector<std::string>> LocalSingleInstance::decode(const std::string& line) {
  const auto value = nlohmann::json::parse(line, nullptr, false);
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> arguments;
  for (const auto& item : value) {
    if (!item.is_string()) return std::nullopt;
    arguments.push_back(item.get<std::string>());
  }
  return arguments;
}

bool LocalSingleInstance::handOver(const std::string& payload) const {
  QLocalSocket socket;
  socket.connectToServer(name_, QIODevice::WriteOnly);
  if (!socket.waitForConnected(kConnectTimeoutMs)) return false;
  socket.write(payload.data(), static_cast<qint64>(payload.size()));
  socket.write("\n", 1);
  // Disconnecting writes what is still pending before it closes.
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kWriteTimeoutMs);
  return true;
}

bool LocalSingleInstance::claim(const std::vector<std::string>& arguments,
                                std::function<void(const std::vector<std::string>&)> onSecondStart) {
  if (server_) return true;
  const std::string payload = encode(arguments);

  // Two rounds: a process that started at the same moment may have taken the name between our
  // failed connect and our listen.
  for (int round = 0; round < 2; ++round) {
    if (handOver(payload)) return false;

    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(name_)) {
      // Nobody answered, so a socket left by a process that died may be in the way (a
      // user-only socket replaces it by itself; this covers the rest).
      QLocalServer::removeServer(name_);
      if (!server->listen(name_)) continue;
    }

    handlers_->onSecondStart = std::move(onSecondStart);
    auto handlers = handlers_;
    QObject::connect(server.get(), &QLocalServer::newConnection, server.get(), [raw = server.get(), handlers] {
      while (QLocalSocket* socket = raw->nextPendingConnection()) {
        socket->setParent(nullptr);  // outlives the server if it closes mid-read
        receive(socket, handlers);
      }
    });
    // Connections are served on the main thread's loop, whichever thread claimed.
    if (QCoreApplication::instance() && server->thread() != QCoreApplication::instance()->thread()) {
      server->moveToThread(QCoreApplication::instance()->thread());
    }
    server_ = std::move(server);
    return true;
  }

  qWarning("single instance: cannot listen on \"%s\"; running without the guard", qUtf8Printable(name_));
  return true;
}

void LocalSingleInstance::release() {
  handlers_->active = false;
  if (server_) {
    server_->close();  // removes the socket file
    server_.reset();
  }
}

}  // namespace korvanta::platform

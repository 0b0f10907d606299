#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QString>

#include <memory>

#include "settings_source.h"

class QTcpSocket;

namespace korvanta::devserver {

// The HTTP side. It works on the raw request and socket (not QHttpServer's routing) so that
// every answer passes through one place that writes and logs it.
class DevServer final : public QAbstractHttpServer {
 public:
  explicit DevServer(QString root, QObject* parent = nullptr);
  ~DevServer() override;

  // Binds 127.0.0.1 only; returns the port bound, or 0 when binding failed.
  quint16 listenLocal(quint16 port);

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

 private:
  struct Reply {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QString error;  // why the request failed, for the log
  };

  Reply route(const QHttpServerRequest& request) const;
  Reply settingsReply(bool withDevice) const;
  void send(const QHttpServerRequest& request, QTcpSocket* socket, const Reply& reply);

  QString root_;
  std::unique_ptr<SettingsSource> settings_;  // made once the port, and so the check-in URL, is known
};

}  // namespace korvanta::devserver

#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "cloud_log_sink.h"
#include "faults.h"
#include "file_source.h"
#include "reply.h"
#include "settings_source.h"

class QTcpSocket;

namespace korvanta::devserver {

// The HTTP side. It works on the raw request and socket (not QHttpServer's routing) so that
// every answer passes through one place that writes and logs it, and so that faults can
// shape the bytes on the wire.
class DevServer final : public QAbstractHttpServer {
 public:
  // `faults`: the specs switched on from the start (see FaultSet).
  // `broker` and `perPlayer`: how the device settings are made, see SettingsSource.
  DevServer(QString root, FaultSet faults, std::optional<BrokerAddress> broker = std::nullopt,
            bool perPlayer = false, QObject* parent = nullptr);
  ~DevServer() override;

  // Binds 127.0.0.1 only; returns the port bound, or 0 when binding failed.
  quint16 listenLocal(quint16 port);

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

 private:
  Reply route(const QHttpServerRequest& request, const QString& path, const FaultPlan& plan) const;
  Reply settingsReply(bool withDevice, const QByteArray& postData) const;
  Reply faultsReply(const QHttpServerRequest& request);
  void send(const QHttpServerRequest& request, QTcpSocket* socket, Reply reply, const FaultPlan& plan);

  QString root_;
  FaultSet faults_;
  std::optional<BrokerAddress> broker_;
  bool perPlayer_;
  // Made once the port, and so this server's address, is known.
  std::unique_ptr<SettingsSource> settings_;
  std::unique_ptr<FileSource> files_;
  std::unique_ptr<CloudLogSink> cloudLog_ = std::make_unique<CloudLogSink>();
};

}  // namespace korvanta::devserver

#pragma once

#include <QCoroTask>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "runtime/constants/enums.h"
#include "runtime/json.h"
#include "utilities/logging_service/logging_http.h"

namespace korvanta {

class CloudLoggingClient;
class LoggedDevice;

// Forwards the player's log records to Google Cloud Logging, one entry per record, written as
// the player's own log ("projects/korvanta-player/logs/device-<device_id>"). Lives on the
// service worker; inactive until initialise succeeds.
class LoggingService {
 public:
  // The "type" of the remote-logging setting that turns remote logging on.
  static constexpr char kType[] = "google-cloud-logging";
  // The one Logging API scope that allows writing entries.
  static constexpr char kScope[] = "https://www.googleapis.com/auth/logging.write";

  // How the writes of the active client stand (all zero while inactive).
  struct WriteFigures {
    std::size_t inFlight = 0;
    std::size_t queued = 0;
    uint64_t written = 0;
    uint64_t failed = 0;
    uint64_t dropped = 0;  // the oldest queued records, pushed out when the queue was full
  };

  LoggingService();
  ~LoggingService();
  LoggingService(const LoggingService&) = delete;
  LoggingService& operator=(const LoggingService&) = delete;

  // Takes the device setting "remote_logging". A "type" other than kType stops remote logging.
  // Otherwise, unless a client exists or is being made, or the combined setting "cloud_logging"
  // is false, deciphers the service-account key's "private_key_id", "private_key" and
  // "client_id", obtains an access token and becomes active, then logs "Service Logging
  // Started". Never fails and never logs a failure of its own: bad credentials or a refused
  // token leave the service inactive without a word.
  QCoro::Task<> initialise(Json settings);

  // The device whose records are sent, handed in once it exists; the service keeps no hold on
  // it. Until then, and after it is gone, nothing is sent.
  void setDevice(std::weak_ptr<const LoggedDevice> device) { device_ = std::move(device); }

  // Starts the write of one LOGGING object ("level", "message", "payload") without waiting for
  // it; does nothing while inactive, without a device, with "cloud_logging" false or an empty
  // "device_id". Fails with std::invalid_argument, sending nothing, when "level" is not
  // an integer from 0 to 10. The outcome of a write never comes back as a log record.
  void sendLog(const Json& record);

  // The entry's severity for a log-level ordinal; "DEFAULT" for the ordinals the player never
  // produces.
  static std::string getSteverity(int level);
  static std::string getSteverity(LogLevel level) { return getSteverity(static_cast<int>(level)); }

  // Until the records handed over so far are written (or failed), at most `timeoutMs`.
  QCoro::Task<> drained(int64_t timeoutMs);

  // Posts one entries.write body through the active client (see CloudLoggingClient::writeBatch);
  // none while inactive.
  QCoro::Task<std::optional<LoggingHttpOutcome>> writeBatch(QByteArray body);

  bool isActive() const { return client_ != nullptr; }
  WriteFigures figures() const;

 private:
  std::shared_ptr<CloudLoggingClient> client_;
  std::weak_ptr<const LoggedDevice> device_;
  // Set while an initialise is getting its token; a stop in the meantime moves `generation_` on,
  // so that the late client is thrown away.
  bool initialising_ = false;
  uint64_t generation_ = 0;
};

}  // namespace korvanta

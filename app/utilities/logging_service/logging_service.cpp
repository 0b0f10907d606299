#include "utilities/logging_service/logging_service.h"

#include <stdexcept>

#include "runtime/side.h"
#include "utilities/encryption.h"
#include "utilities/logging_service/access_token_source.h"
#include "utilities/logging_service/cloud_logging_client.h"
#include "utilities/logging_service/log_entry.h"
#include "utilities/logging_service/logged_device.h"
#include "utilities/logging_service/logging_http.h"
#include "utilities/logging_service/service_account.h"
#include "utilities/map_json_helper.h"

namespace korvanta {

namespace {

constexpr const char* kEncipheredMembers[] = {"private_key_id", "private_key", "client_id"};

// "cloud_logging" (default true). A map or list there counts as the default without the
// cast-failure log a typed read would write: sendLog reads it for every record, and each such
// log would be a record of its own, for ever.
bool cloudLoggingOn(const Json& combined) {
  if (combined.is_object()) {
    const auto found = combined.find("cloud_logging");
    if (found != combined.end() && found->is_structured()) return true;
  }
  return MapExtGetObject::get<bool>(combined, "cloud_logging", true);
}

// The level ordinal of a LOGGING object; fails for anything but an integer from 0 to 10.
int levelOf(const Json& record) {
  if (!record.is_object()) throw std::invalid_argument("Log record is not a map");
  const auto level = record.find("level");
  if (level == record.end()) throw std::invalid_argument("Log record has no level");
  if (level->is_number_integer()) {
    // Compared as unsigned/signed 64-bit alike: nlohmann keeps large positives unsigned.
    if (level->is_number_unsigned() ? level->get<uint64_t>() <= 10
                                    : (level->get<int64_t>() >= 0 && level->get<int64_t>() <= 10)) {
      return level->get<int>();
    }
  }
  std::string shown = level->dump(-1, ' ', false, Json::error_handler_t::replace);
  if (shown.size() > 40) shown = shown.substr(0, 40) + "...";
  throw std::invalid_argument("Log level is not an integer from 0 to 10: " + shown);
}

// The client for the remote-logging setting, or null on any failure (silently: the caller
// stays inactive without a word).
QCoro::Task<std::shared_ptr<CloudLoggingClient>> makeClient(Json settings) {
  Json key = Json::object();
  if (const auto payload = settings.find("payload"); payload != settings.end() && payload->is_object()) {
    key = *payload;
  }
  for (const char* member : kEncipheredMembers) {
    const auto found = key.find(member);
    if (found == key.end() || !found->is_string()) co_return std::shared_ptr<CloudLoggingClient>();
    auto plain = Encryption::decrypt(found->get_ref<const std::string&>());
    if (!plain) co_return std::shared_ptr<CloudLoggingClient>();
    *found = std::move(*plain);
  }
  auto account = ServiceAccount::fromJson(key);
  if (!account) co_return std::shared_ptr<CloudLoggingClient>();

  auto http = std::make_shared<LoggingHttp>();
  auto tokens = std::make_shared<AccessTokenSource>(std::move(*account), LoggingService::kScope, http);
  const bool authorised = co_await tokens->refresh();
  if (!authorised) co_return std::shared_ptr<CloudLoggingClient>();
  co_return std::make_shared<CloudLoggingClient>(Side::current().config().loggingEndpoint, std::move(tokens),
                                                 std::move(http));
}

}  // namespace

LoggingService::LoggingService() = default;
LoggingService::~LoggingService() = default;

QCoro::Task<> LoggingService::initialise(Json settings) {
  if (MapExtGetObject::get<std::string>(settings, "type", "") != kType) {
    client_.reset();
    initialising_ = false;
    ++generation_;
    co_return;
  }
  // Credentials that arrive while a client exists are not taken up.
  if (client_ || initialising_) co_return;
  if (const auto device = device_.lock()) {
    if (!cloudLoggingOn(device->combinedSettings())) co_return;
  }

  initialising_ = true;
  const uint64_t generation = ++generation_;
  std::shared_ptr<CloudLoggingClient> client;
  try {
    client = co_await makeClient(std::move(settings));
  } catch (...) {
    // Whatever went wrong stays unsaid: its text could quote a deciphered member.
  }
  if (generation != generation_) co_return;  // stopped while the token was on its way
  initialising_ = false;
  if (!client) co_return;
  client_ = std::move(client);
  sendLog(Json{{"level", static_cast<int>(LogLevel::info)}, {"message", "Service Logging Started"}});
}

void LoggingService::sendLog(const Json& record) {
  if (!client_) return;
  const auto device = device_.lock();
  if (!device) return;
  const Json& combined = device->combinedSettings();
  const std::string deviceId = MapExtGetObject::get<std::string>(combined, "device_id", "");
  if (!cloudLoggingOn(combined) || deviceId.empty()) return;
  const std::string severity = getSteverity(levelOf(record));
  client_->write(logEntry(record, device->getInfoData(), deviceId, severity));
}

std::string LoggingService::getSteverity(int level) {
  switch (level) {
    case static_cast<int>(LogLevel::trace): return "NOTICE";
    case static_cast<int>(LogLevel::debug): return "DEBUG";
    case static_cast<int>(LogLevel::info): return "INFO";
    case static_cast<int>(LogLevel::warning): return "WARNING";
    case static_cast<int>(LogLevel::error): return "ERROR";
    case static_cast<int>(LogLevel::fatal): return "CRITICAL";
    default: return "DEFAULT";
  }
}

QCoro::Task<> LoggingService::drained(int64_t timeoutMs) {
  // The client is kept: a stop of remote logging meanwhile must not cut its last writes.
  if (auto client = client_) co_await client->drained(timeoutMs);
}

QCoro::Task<std::optional<LoggingHttpOutcome>> LoggingService::writeBatch(QByteArray body) {
  auto client = client_;  // kept: a stop of remote logging meanwhile must not end the request
  if (!client) co_return std::nullopt;
  co_return co_await client->writeBatch(std::move(body));
}

LoggingService::WriteFigures LoggingService::figures() const {
  if (!client_) return {};
  return {client_->inFlight(), client_->queued(), client_->written(), client_->failed(), client_->dropped()};
}

}  // namespace korvanta

/*
 * Implements the push operations as coroutines that finish without waiting, so callers can await
 * them like those of a working client; the initial message is always absent.
 */
#include "notifications/no_push_client.h"

namespace korvanta {

QCoro::Task<> NoPushClient::initialise() { co_return; }

QCoro::Task<> NoPushClient::setAutoInitEnabled(bool) { co_return; }

QCoro::Task<> NoPushClient::setDeliveryMetricsExportToBigQuery(bool) { co_return; }

QCoro::Task<> NoPushClient::subscribeToTopic(std::string) { co_return; }

QCoro::Task<> NoPushClient::unsubscribeFromTopic(std::string) { co_return; }

QCoro::Task<std::optional<PushMessage>> NoPushClient::initialMessage() { co_return std::nullopt; }

}  // namespace korvanta

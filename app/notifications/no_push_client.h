#pragma once

#include "notifications/push_client.h"

namespace korvanta {

// The push client of platforms without a push-message service (Linux): not available, every
// operation succeeds and does nothing, no message ever arrives.
class NoPushClient final : public PushClient {
 public:
  bool isAvailable() const override { return false; }
  QCoro::Task<> initialise() override;
  QCoro::Task<> setAutoInitEnabled(bool enabled) override;
  QCoro::Task<> setDeliveryMetricsExportToBigQuery(bool enabled) override;
  QCoro::Task<> subscribeToTopic(std::string topic) override;
  QCoro::Task<> unsubscribeFromTopic(std::string topic) override;
  QCoro::Task<std::optional<PushMessage>> initialMessage() override;
  void onForegroundMessage(MessageHandler) override {}
  void onMessageOpenedApp(MessageHandler) override {}
  void setBackgroundHandler(MessageHandler) override {}
};

}  // namespace korvanta

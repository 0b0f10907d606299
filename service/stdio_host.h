#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <string>

#include "services/korvanta/korvanta_service_background.h"

namespace korvanta {

// Speaks JSON lines: stdin takes {"call":"event","arguments":EVENT} and {"call":"stopService"};
// stdout gets {"call":"event","arguments":EVENT} per processed event. Nothing else is written to
// stdout; a line that cannot be taken gets one error line on stderr and is skipped.
class StdioHost final : public QObject, public BackgroundServiceHost {
 public:
  StdioHost();

  void onEvent(std::function<void(const Json&)> handler) override { eventHandler_ = std::move(handler); }
  void onStopService(std::function<void()> handler) override { stopHandler_ = std::move(handler); }
  void sendEvent(const Json& event) override;
  void stopSelf() override;

 private:
  void readInput();
  void takeLine(const std::string& line);

  QSocketNotifier notifier_;
  std::string pending_;
  std::function<void(const Json&)> eventHandler_;
  std::function<void()> stopHandler_;
};

}  // namespace korvanta

#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <string>
#include <string_view>

#include "services/korvanta/korvanta_service_background.h"

namespace korvanta {

// Speaks JSON lines: stdin takes {"call":"event","arguments":EVENT} and {"call":"stopService"};
// stdout gets {"call":"event","arguments":EVENT} per processed event. Nothing else is written to
// stdout; a line that cannot be taken gets one error line on stderr and is skipped. A line longer
// than kMaxLineBytes is refused as soon as it passes the limit and skipped up to its line break,
// without being kept.
class StdioHost final : public QObject, public BackgroundServiceHost {
 public:
  static constexpr size_t kMaxLineBytes = 64 * 1024 * 1024;

  StdioHost();

  void onEvent(std::function<void(const Json&)> handler) override { eventHandler_ = std::move(handler); }
  void onStopService(std::function<void()> handler) override { stopHandler_ = std::move(handler); }
  void sendEvent(const Json& event) override;
  void stopSelf() override;
  // Stops as "stopService" does.
  void requestStop() { stopHandler_ ? stopHandler_() : stopSelf(); }

 private:
  void readInput();
  // Hands on each complete line of what arrived; keeps the start of an unfinished one.
  void split(std::string_view bytes);
  void takeLine(const std::string& line);

  QSocketNotifier notifier_;
  std::string pending_;
  // The rest of a refused line is being skipped.
  bool skipping_ = false;
  std::function<void(const Json&)> eventHandler_;
  std::function<void()> stopHandler_;
};

}  // namespace korvanta

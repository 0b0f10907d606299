#pragma once

#include <QObject>

#include "runtime/wait.h"

namespace korvanta {

// Where download checks and runs wait for the one in progress to end. Each waiter is resumed
// once, from the event loop, after release(); waiters of a destroyed gate are never resumed.
class DownloadRunGate final : public QObject {
  Q_OBJECT
 public:
  auto wait() { return waitForSignal(this, &DownloadRunGate::released); }
  void release();

 signals:
  void released();
};

}  // namespace korvanta

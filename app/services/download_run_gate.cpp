#include "services/download_run_gate.h"

#include <utility>

namespace korvanta {

void DownloadRunGate::release() {
  for (auto handle : std::exchange(waiters_, {})) {
    QMetaObject::invokeMethod(this, [handle] { handle.resume(); }, Qt::QueuedConnection);
  }
}

}  // namespace korvanta

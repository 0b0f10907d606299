#pragma once

#include <QObject>

namespace korvanta {

// Wakes the coroutines that wait for the download check or run in progress to end.
class DownloadRunGate final : public QObject {
  Q_OBJECT

 signals:
  void released();
};

}  // namespace korvanta

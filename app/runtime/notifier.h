#pragma once

#include <QObject>

namespace korvanta {

// A signal to wait on (waitForSignal) for something that does not come as a Qt signal of its
// own: whoever sees it come calls notify().
class Notifier final : public QObject {
  Q_OBJECT
 public:
  void notify();

 signals:
  void notified();
};

}  // namespace korvanta

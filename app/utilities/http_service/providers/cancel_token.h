#pragma once

#include <QObject>

namespace korvanta {

// Shared by every GET, HEAD and download started while it is current. Once cancelled it stays
// cancelled; the provider replaces it by a fresh one on resume.
class CancelToken final : public QObject {
  Q_OBJECT

 public:
  bool isCancelled() const { return cancelled_; }
  // Emits cancelled() the first time only.
  void cancel();

 signals:
  void cancelled();

 private:
  bool cancelled_ = false;
};

}  // namespace korvanta

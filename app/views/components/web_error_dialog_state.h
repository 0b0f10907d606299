#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace korvanta {

class Timer;

// The one error dialog of the window (WebErrorDialog.qml, shown by the root) and the log of the
// pages that fail to load. A page that fails again and again at every showing is told once: its
// failure is logged and shown the first time for each page and cause, until that page loads; the
// dialog closes itself kOpenMs after it opened, so that an unattended screen never stays covered.
class WebErrorDialogState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the display context")
  // Whether the dialog is up.
  Q_PROPERTY(bool opened READ opened NOTIFY changed FINAL)
  // The engine's code and message of the failure shown.
  Q_PROPERTY(int code READ code NOTIFY changed FINAL)
  Q_PROPERTY(QString message READ message NOTIFY changed FINAL)

 public:
  static constexpr int64_t kOpenMs = 30000;
  // Failures remembered at most; past this they are all forgotten (and told again).
  static constexpr size_t kRemembered = 256;

  explicit WebErrorDialogState(QObject* parent = nullptr);
  ~WebErrorDialogState() override;

  bool opened() const { return opened_; }
  int code() const { return code_; }
  QString message() const { return message_; }

  // The page `url` of the source named `source` failed to load with the engine's `code` and
  // `message`. A failure not yet told is logged and, when `openDialog`, shown (a dialog already
  // up shows it instead of the earlier one, and closes when it would have).
  void pageFailed(const std::string& source, const QUrl& url, int code, const QString& message, bool openDialog);
  // The page `url` loaded: its next failure is told again.
  void pageLoaded(const QUrl& url);
  // "Continue".
  Q_INVOKABLE void close();

 signals:
  void changed();

 private:
  std::set<std::pair<QString, int>> told_;
  bool opened_ = false;
  int code_ = 0;
  QString message_;
  std::shared_ptr<Timer> closing_;
};

}  // namespace korvanta

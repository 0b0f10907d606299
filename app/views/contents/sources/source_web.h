#pragma once

#include <QColor>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/json.h"
#include "views/contents/sources/source_view.h"

class QQuickWebEngineProfile;

namespace korvanta {

class Timer;
class WebConfinement;
class WebMemoryGuard;

// The view of a web source: a remote page loaded from params "url", or a local page written from
// params "webbody" into the content folder of the source's type and loaded from there.
// The web view (WebPage.qml) exists only while this view is in the scene (`live`): a screen
// without a web source runs no web engine process. Each web view has a profile
// of its own that keeps nothing and confines the page (WebConfinement). A failed load goes to the
// window's error dialog (WebErrorDialogState); the section rotates on meanwhile. A page whose render
// process ends (a crash, or killed over its memory cap) is loaded again after a wait that doubles
// while it keeps ending soon after its load; while it lives, its render process (read at each load)
// is watched by the display's WebMemoryGuard. Dialogs a page asks for (alert, confirm, prompt, file,
// colour, authentication) are refused, with one line per view.
class WebSource : public korvanta::SourceView {
  Q_OBJECT
  QML_ELEMENT
  // Whether the web view should exist.
  Q_PROPERTY(bool live READ live NOTIFY liveChanged FINAL)

 public:
  // The wait before the first new load after the render process ended, and the longest.
  static constexpr int64_t kFirstReloadMs = 2000;
  static constexpr int64_t kLongestReloadMs = 120000;
  // A page that ran this long before its render process ended starts again at the first wait.
  static constexpr int64_t kSteadyMs = 60000;
  // In a window yet to be shown, a web view starts this long after its first frame.
  static constexpr int64_t kAfterFirstFrameMs = 300;

  explicit WebSource(QQuickItem* parent = nullptr);
  ~WebSource() override;

  bool live() const { return live_; }
  // The address loaded (empty before the set-up and after a failed one).
  QUrl url() const { return url_; }

  // The web view while the view is live.
  QQuickItem* webView() const { return webView_; }
  // The web view's report of a load: `failed` with the engine's code and text.
  Q_INVOKABLE void reportLoad(bool started, bool failed, int code, const QString& message);
  // The page's render process ended (`status`: the engine's termination status).
  Q_INVOKABLE void reportRenderEnded(int status, int exitCode);
  // The page asked for a dialog of `kind`, which was refused.
  Q_INVOKABLE void reportDialogRefused(const QString& kind);

  // The wait before the next load; 0 while none is due.
  int64_t reloadDelayMs() const { return reloadDelayMs_; }
  int dialogsRefused() const { return dialogsRefused_; }

  // `map` as JSON text with each backslash doubled, then each apostrophe preceded by a backslash:
  // safe inside an attribute quoted with apostrophes.
  static std::string getJsonStrWithSlashes(const Json& map);
  // The local page: a base element naming the source and the device, then the body.
  static std::string localPage(const std::string& id, const Json& device, const std::string& body);
  // `text` as the value of an attribute quoted with apostrophes: the page reads back `text`
  // itself. (A bare apostrophe would end the value there, and "&" would start a character
  // reference.)
  static std::string attributeText(std::string text);

 signals:
  void liveChanged();

 public:
  bool holdsViews() const override { return false; }

 protected:
  void componentComplete() override;
  void sceneLeft() override;
  void sceneEntered(bool back) override;

 private:
  void start();
  void release();
  void setUp();
  QUrl writeLocalPage();
  std::string name() const;
  void scheduleReload();
  void watchRenderProcess();

  bool live_ = false;
  bool crashed_ = false;
  bool loading_ = false;  // the set-up's load has not ended yet
  QUrl url_;
  QPointer<QQuickItem> webView_;
  QQuickWebEngineProfile* profile_ = nullptr;
  WebConfinement* confinement_ = nullptr;
  WebMemoryGuard* guard_ = nullptr;  // the guard this view watches with, while live
  std::shared_ptr<Timer> reload_;
  int64_t reloadDelayMs_ = 0;
  int64_t startedMs_ = 0;
  int reloads_ = 0;  // loads again in a row, each after a render process that ended early
  int dialogsRefused_ = 0;
  QMetaObject::Connection firstFrame_;  // a start waiting for the window's first frame
  std::shared_ptr<Timer> lateStart_;    // and then for kAfterFirstFrameMs
};

}  // namespace korvanta

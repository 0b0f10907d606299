#pragma once

#include <QColor>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <string>

#include "runtime/json.h"
#include "views/contents/sources/source_view.h"

class QQuickWebEngineProfile;

namespace korvanta {

class WebConfinement;

// The view of a web source: a remote page loaded from params "url", or a local page written from
// params "webbody" into the content folder of the source's type and loaded from there.
// The web view (WebPage.qml) exists only while this view is in the scene (`live`): a screen
// without a web source runs no web engine process. Each web view has a profile
// of its own that keeps nothing and confines the page (WebConfinement). A failed load goes to the
// window's error dialog (WebErrorDialogState); the section rotates on meanwhile.
class WebSource : public korvanta::SourceView {
  Q_OBJECT
  QML_ELEMENT
  // Whether the web view should exist.
  Q_PROPERTY(bool live READ live NOTIFY liveChanged FINAL)

 public:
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

 protected:
  void componentComplete() override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;

 private:
  void start();
  void release();
  void setUp();
  QUrl writeLocalPage();
  std::string name() const;

  bool live_ = false;
  bool crashed_ = false;
  bool loading_ = false;  // the set-up's load has not ended yet
  QUrl url_;
  QPointer<QQuickItem> webView_;
  QQuickWebEngineProfile* profile_ = nullptr;
  WebConfinement* confinement_ = nullptr;
};

}  // namespace korvanta

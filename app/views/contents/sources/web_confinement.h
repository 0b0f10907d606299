#pragma once

#include <QString>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>

namespace korvanta {

// Keeps a web page to what it was given: a local page may load files only from its own folder
// and below (its scripts and assets; a link counts where it leads, and a missing file is not
// given), a remote page no file at all. Other addresses are the
// page's own business. The first refusal of each page is logged.
class WebConfinement : public QWebEngineUrlRequestInterceptor {
  Q_OBJECT

 public:
  explicit WebConfinement(QObject* parent = nullptr);

  // The folder a local page may read (an absolute path); empty for a remote page.
  void setFolder(const QString& folder);
  // A new page is loaded: its first refusal is logged again.
  void pageLoaded() { logged_ = false; }

  // Whether a page confined to `folder` (empty: no files) may request `url`: the file it names
  // exists and, links resolved, lies below the folder (links resolved too).
  static bool allows(const QUrl& url, const QString& folder);

  void interceptRequest(QWebEngineUrlRequestInfo& info) override;

 private:
  QString folder_;
  bool logged_ = false;
};

}  // namespace korvanta

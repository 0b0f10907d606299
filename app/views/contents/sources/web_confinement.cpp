#include "views/contents/sources/web_confinement.h"

#include <QDir>
#include <QFileInfo>
#include <QWebEngineUrlRequestInfo>

#include "runtime/event.h"

namespace korvanta {

WebConfinement::WebConfinement(QObject* parent) : QWebEngineUrlRequestInterceptor(parent) {}

void WebConfinement::setFolder(const QString& folder) {
  folder_ = folder.isEmpty() ? QString() : QDir::cleanPath(folder);
}

bool WebConfinement::allows(const QUrl& url, const QString& folder) {
  if (!url.isLocalFile()) return true;
  if (folder.isEmpty()) return false;
  // A host names another machine.
  if (!url.host().isEmpty()) return false;
  // The file the engine would open, every link followed: a link inside the folder may point
  // anywhere. What does not exist (or cannot be resolved) is not given.
  const QString path = QFileInfo(url.toLocalFile()).canonicalFilePath();
  const QString root = QFileInfo(folder).canonicalFilePath();
  if (path.isEmpty() || root.isEmpty()) return false;
  return path.startsWith(root + QLatin1Char('/'));
}

void WebConfinement::interceptRequest(QWebEngineUrlRequestInfo& info) {
  if (allows(info.requestUrl(), folder_)) return;
  info.block(true);
  if (logged_) return;
  logged_ = true;
  Event::log().warning("SourceWebviewWindow: refused " + info.requestUrl().toString().toStdString() +
                       (folder_.isEmpty() ? ": a remote page may load no file"
                                          : ": outside the page's folder " + folder_.toStdString()));
}

}  // namespace korvanta

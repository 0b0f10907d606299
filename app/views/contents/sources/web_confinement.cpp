#include "views/contents/sources/web_confinement.h"

#include <QDir>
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
  // The path as the engine would open it, "." and ".." resolved; a host names another machine.
  if (!url.host().isEmpty()) return false;
  const QString path = QDir::cleanPath(url.toLocalFile());
  const QString root = QDir::cleanPath(folder);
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

#include "views/contents/sources/source_web.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWebEngineProfile>
#include <QQuickWindow>
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "blocs/device_cubit.h"
#include "runtime/clock.h"
#include "runtime/event.h"
#include "runtime/side.h"
#include "services/file_manager.h"
#include "utilities/map_json_helper.h"
#include "views/contents/sources/web_confinement.h"
#include "views/contents/sources/web_memory_guard.h"

namespace korvanta {

namespace {

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// The engine's reasons for the end of a render process, by its termination status.
const char* terminationReason(int status) {
  switch (status) {
    case 0: return "ended normally";
    case 1: return "ended with an error";
    case 2: return "crashed";
    case 3: return "was killed";
    default: return "ended";
  }
}

}  // namespace

WebSource::WebSource(QQuickItem* parent) : SourceView(parent) {
  setFlag(ItemIsFocusScope);
  setActiveFocusOnTab(true);
  // Another source with the same key keeps the page on screen; after a crash it gets a new one.
  connect(this, &SourceView::sourceChanged, this, [this] {
    if (!live_ || crashed_) start();
  });
  connect(this, &SourceView::displayChanged, this, [this] {
    if (!live_) start();
  });
}

WebSource::~WebSource() {
  if (reload_) reload_->cancel();
  if (guard_) guard_->unwatch(this);
}

std::string WebSource::getJsonStrWithSlashes(const Json& map) {
  std::string text = map.dump(-1, ' ', false, Json::error_handler_t::replace);
  replaceAll(text, "\\", "\\\\");
  replaceAll(text, "'", "\\'");
  return text;
}

std::string WebSource::attributeText(std::string text) {
  replaceAll(text, "&", "&amp;");
  replaceAll(text, "'", "&#39;");
  return text;
}

std::string WebSource::localPage(const std::string& id, const Json& device, const std::string& body) {
  return "<base id='devicebase' data-id='" + attributeText(id) + "' data-device='" +
         attributeText(getJsonStrWithSlashes(device)) + "' href='./' />\n" + body;
}

std::string WebSource::name() const { return source().qmlName().toStdString(); }

void WebSource::componentComplete() {
  SourceView::componentComplete();
  start();
}

void WebSource::sceneLeft() {
  // The web view and its render process go as soon as the view leaves the scene.
  release();
}

void WebSource::sceneEntered(bool) {
  if (!live_) start();
}

void WebSource::start() {
  if (!isComponentComplete() || !window() || !display() || source().map.empty()) return;
  QQmlEngine* engine = qmlEngine(this);
  if (!engine) return;
  if (!window()->isExposed()) {
    // The web engine's start holds this thread for a while: a window yet to be shown draws its
    // other views first, and the pictures they decode meanwhile.
    if (!firstFrame_) {
      firstFrame_ = connect(window(), &QQuickWindow::frameSwapped, this, [this] {
        disconnect(std::exchange(firstFrame_, {}));
        lateStart_ = Side::current().clock().singleShot(kAfterFirstFrameMs, [self = QPointer<WebSource>(this)] {
          if (self && !self->live_) self->start();
        });
      }, Qt::QueuedConnection);
    }
    return;
  }
  release();
  crashed_ = false;
  startedMs_ = Side::current().clock().elapsedMs();
  profile_ = new QQuickWebEngineProfile();
  // Nothing a page stores (cookies, caches, storage) outlives its view.
  profile_->setOffTheRecord(true);
  confinement_ = new WebConfinement();
  profile_->setUrlRequestInterceptor(confinement_);
  // Downloads are refused: the engine cancels every download that no one accepts.

  // Initialise the web view: its profile is given as it is made, before its page exists.
  QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/qt/qml/Korvanta/Display/views/contents/sources/WebPage.qml")));
  QObject* made = component.createWithInitialProperties(
      {{"view", QVariant::fromValue(this)}, {"profile", QVariant::fromValue(profile_)}}, qmlContext(this));
  webView_ = qobject_cast<QQuickItem*>(made);
  if (!webView_) {
    delete made;
    Event::log().error("SourceWebviewWindow (" + name() + "): the web view cannot be made: " +
                       component.errorString().toStdString());
    delete profile_;
    delete confinement_;
    profile_ = nullptr;
    confinement_ = nullptr;
    return;
  }
  // Children go in the order they were adopted: the web view, then its profile, then what the
  // profile uses. So a profile outlives its page and none outlives this view (and its engine).
  webView_->setParent(this);
  profile_->setParent(this);
  confinement_->setParent(this);
  webView_->setParentItem(this);
  live_ = true;
  emit liveChanged();
  setUp();
}

void WebSource::release() {
  if (reload_) reload_->cancel();
  reload_.reset();
  reloadDelayMs_ = 0;
  if (!live_) return;
  live_ = false;
  if (guard_) guard_->unwatch(this);
  guard_ = nullptr;
  url_.clear();
  loading_ = false;
  if (webView_) {
    webView_->setParentItem(nullptr);
    webView_->deleteLater();
  }
  webView_ = nullptr;
  // Queued after the web view's deletion: a profile must outlive its pages.
  if (profile_) profile_->deleteLater();
  if (confinement_) confinement_->deleteLater();
  profile_ = nullptr;
  confinement_ = nullptr;
  emit liveChanged();
}

void WebSource::setUp() {
  const Json& params = source().params;
  webView_->setProperty("zoomFactor", MapExtGetObject::get<double>(params, "zoom", DeviceCubit::getInfo()));
  const auto background = MapExtGetObject::get<int64_t>(params, "background-colour", 0);
  webView_->setProperty("backgroundColor", QColor::fromRgba(static_cast<QRgb>(background)));
  // Pop-ups are denied by the web view itself (WebPage.qml).
  if (MapExtGetObject::get<bool>(params, "weblocal", false)) {
    url_ = writeLocalPage();
    // The view stays without a page; the reason is logged.
    if (url_.isEmpty()) return;
  } else {
    confinement_->setFolder({});
    url_ = QUrl(QString::fromStdString(MapExtGetObject::get<std::string>(params, "url", "")));
  }
  loading_ = true;
  webView_->setProperty("url", url_);
  webView_->forceActiveFocus();
}

QUrl WebSource::writeLocalPage() {
  const auto type = MapExtGetObject::get<std::string>(source().map, "type", "");
  const auto id = MapExtGetObject::get<std::string>(source().map, "id", "");
  const std::string file = id + "_local.html";
  // The names become a path: only plain segments may.
  if (!display()->fileManager() || !FileManager::isSafeName(type) || !FileManager::isSafeName(file)) {
    Event::log().error("SourceWebviewWindow: no local page for type \"" + type + "\" and id \"" + id + "\"");
    return {};
  }
  const std::string path = display()->fileManager()->getFileFromSavedName(type, file);
  const std::string folder = std::filesystem::path(path).parent_path().string();
  const std::string page = localPage(id, DeviceCubit::getWebData(), MapExtGetObject::get<std::string>(source().params, "webbody", ""));
  // Removed first, so that a page that cannot be written is not mistaken for an earlier one.
  std::error_code error;
  std::filesystem::remove(path, error);
  display()->fileManager()->write(file, page, folder);
  const auto written = std::filesystem::file_size(path, error);
  if (error || written != page.size()) {
    Event::log().error("SourceWebviewWindow (" + name() + "): the local page " + path + " cannot be written");
    return {};
  }
  confinement_->setFolder(QString::fromStdString(folder));
  return QUrl::fromLocalFile(QString::fromStdString(path));
}

void WebSource::reportLoad(bool started, bool failed, int code, const QString& message) {
  watchRenderProcess();
  if (started) {
    if (confinement_) confinement_->pageLoaded();
    return;
  }
  const bool setUp = loading_;
  loading_ = false;
  if (!display()) return;
  if (!failed) {
    display()->webErrorDialog()->pageLoaded(url_);
    return;
  }
  // Only the set-up's own load opens the dialog; the page's later navigations are its own.
  display()->webErrorDialog()->pageFailed(name(), url_, code, message, setUp);
}

void WebSource::reportRenderEnded(int status, int exitCode) {
  // A released view ended its page itself.
  if (!live_) return;
  crashed_ = true;
  if (guard_) guard_->unwatch(this);
  guard_ = nullptr;
  scheduleReload();
  Event::log().error("SourceWebviewWindow (" + name() + "): the page's render process " + terminationReason(status) +
                     " (exit code " + std::to_string(exitCode) + "); loading it again in " +
                     std::to_string(reloadDelayMs_ / 1000) + " s");
}

void WebSource::scheduleReload() {
  if (reload_) reload_->cancel();
  Clock& clock = Side::current().clock();
  if (clock.elapsedMs() - startedMs_ >= kSteadyMs) reloads_ = 0;
  // Doubling, without overflow however often it ends.
  reloadDelayMs_ = kFirstReloadMs;
  for (int i = 0; i < reloads_ && reloadDelayMs_ < kLongestReloadMs; ++i) reloadDelayMs_ *= 2;
  reloadDelayMs_ = std::min(reloadDelayMs_, kLongestReloadMs);
  ++reloads_;
  reload_ = clock.singleShot(reloadDelayMs_, [this] {
    reload_.reset();
    start();
  });
}

void WebSource::watchRenderProcess() {
  if (!live_ || !webView_ || !display()) return;
  // Read at each load: a navigation may move the page to another process.
  const qint64 pid = webView_->property("renderProcessPid").toLongLong();
  if (guard_) guard_->unwatch(this);
  guard_ = display()->webMemoryGuard();
  if (guard_) guard_->watch(this, pid, name());
}

void WebSource::reportDialogRefused(const QString& kind) {
  // A page may ask in a loop: one line tells what it does.
  if (dialogsRefused_++ == 0) {
    Event::log().warning("SourceWebviewWindow (" + name() + "): the page asked for a dialog (" + kind.toStdString() +
                         "); dialogs are refused, without a line for the further ones");
  }
}

}  // namespace korvanta

/*
 * Turns the events that reach the UI side into what the screen shows: content layers, signs, the
 * info overlay and toasts. An event enters at handleEvent(), and react() chooses the answer by
 * type. For contents, the answer updates a state holder, whose stateChanged signal leads through
 * showLayer() into the list model that the QML reads. Replies to queries leave as new events.
 * MyApp builds the state, then the engine and the root item, and subscribes to events last;
 * place() later puts the root into the window.
 */
#include "app.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <stdexcept>

#include "blocs/content_bloc.h"
#include "blocs/device_cubit.h"
#include "blocs/indicate_connection_cubit.h"
#include "blocs/indicate_content_cubit.h"
#include "blocs/indicate_download_cubit.h"
#include "blocs/indicate_notification_cubit.h"
#include "blocs/overlay_content_cubit.h"
#include "platform/platform_plugins.h"
#include "runtime/clock.h"
#include "services/content_manager.h"
#include "services/content_scheduler.h"
#include "services/korvanta/event_dispatcher.h"
#include "services/korvanta/korvanta_service_base.h"
#include "runtime/config.h"
#include "runtime/side.h"
#include "utilities/map_json_helper.h"
#include "views/contents/content_layer.h"
#include "views/screen/restart_guard.h"
#include "views/screen/stall_watch.h"
#include "views/screen/window_control.h"

// Made by the QML module's type registrar.
void qml_register_types_Korvanta_Display();

namespace korvanta {

namespace {

// Contents from this layer up are overlays.
constexpr int64_t kOverlayLayer = 10000;
// Used when the first info content sets no "overlay_duration", or when there is no info content at
// all.
constexpr int64_t kDefaultOverlayDurationMs = 30000;
constexpr int64_t kBackRequestDelayMs = 500;

}  // namespace

void registerDisplayTypes() {
  // The initialiser of a function's static runs on the first call only, so making a second MyApp
  // in the process does not register the types again.
  static const bool registered = [] {
    qml_register_types_Korvanta_Display();
    return true;
  }();
  (void)registered;
}

// The holders are children of this object, so QObject deletes them and the raw pointers need no
// delete.
MyAppState::MyAppState(std::shared_ptr<FileManager> files, platform::PlatformPlugins* platform, QObject* parent)
    : QObject(parent),
      platform_(platform),
      contentBloc_(new ContentBloc(this)),
      overlayCubit_(new OverlayContentCubit(this)),
      connectionCubit_(new IndicateConnectionCubit(this)),
      notificationCubit_(new IndicateNotificationCubit(this)),
      contentCubit_(new IndicateContentCubit(this)),
      downloadCubit_(new IndicateDownloadCubit(this)),
      deviceCubit_(new DeviceCubit(this)),
      webMemory_(platform ? platform->webRenderProcesses() : nullptr, Side::current().config().webMemoryLimitMb),
      display_(std::move(files)) {
  display_.setWebMemoryGuard(&webMemory_);
  display_.setHolders({contentBloc_, overlayCubit_, connectionCubit_, notificationCubit_, contentCubit_,
                       downloadCubit_, deviceCubit_});
  mainContents_.setDisplay(&display_);
  overlayContents_.setDisplay(&display_);
  // Connected before listenEvent() can be called, so no state change caused by an event is missed.
  // The holder has already taken its new state when it signals, so the lambda reads the current
  // list.
  connect(contentBloc_, &ContentBloc::stateChanged, this,
          [this] { showLayer(mainContents_, contentBloc_->state().contents); });
  connect(overlayCubit_, &OverlayContentCubit::stateChanged, this,
          [this] { showLayer(overlayContents_, overlayCubit_->state().contents); });
  // The cast gives null when no GUI application runs; then neither the pause and resume events nor
  // DEVICE_STOP are sent from here.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(app, &QGuiApplication::applicationStateChanged, this, &MyAppState::onApplicationState);
    connect(app, &QCoreApplication::aboutToQuit, this, [] { Event(EventType::DEVICE_STOP).send(); });
  }
  Event(EventType::DEVICE_START).send(200);
  screenHealth_.start();
  if (platform_) {
    windowControl_ = std::make_unique<WindowControl>(platform_->windowManager(), platform_->wakeLock());
    windowControl_->enterFullScreen();
  }
}

MyAppState::~MyAppState() {
  windowControl_.reset();  // stops listening to the window manager
  // The timer's callback uses this object, so it must not fire after the state is gone.
  if (toastTimer_) toastTimer_->cancel();
  // A process that dies without running this destructor does not get this call.
  if (restartGuard_) restartGuard_->endInOrder();
}

void MyAppState::setRestartGuard(std::unique_ptr<RestartGuard> guard) { restartGuard_ = std::move(guard); }

void MyAppState::showLayer(KeyedListModel& layer, const Json& contents) {
  // Noted before the views are built: a content that stalls or kills the player while its view
  // is made must already stand in the record.
  if (restartGuard_) {
    // The layer is told by its address: a model other than mainContents_ is recorded as the
    // overlay layer.
    restartGuard_->showing(&layer == &mainContents_ ? RestartGuard::Layer::Main : RestartGuard::Layer::Overlay,
                           contents);
    contentFaultForTest(contents);
  }
  showContents(layer, contents);
}

void MyAppState::listenEvent() {
  if (listening_) return;
  auto facade = service<KorvantaService>();
  // The facade has no unsubscribe: the listener outlives this state and must notice its end.
  facade->listenEvent([self = QPointer<MyAppState>(this)](const EventPtr& event) {
    if (self) self->handleEvent(event);
  });
  // Set only once the subscription has succeeded. If finding the facade throws, the flag stays
  // false and a later call can try again.
  listening_ = true;
  emit listeningChanged();
}

void MyAppState::handleEvent(const EventPtr& event) {
  // Reading a value of the wrong kind throws, as does connectionCubit_->show() on an unusable
  // object. The failure is logged under the event's type, and the next event is handled as usual.
  try {
    react(event);
  } catch (const std::exception& failure) {
    Event::log().error("UI event " + std::string(eventTypeName(event->type())), failure.what());
  }
}

void MyAppState::react(const EventPtr& event) {
  const Json& object = event->object;
  switch (event->type()) {
    case EventType::CONTENT_READY:
      splitContents(object);
      break;
    case EventType::TOAST:
      showToast(QString::fromStdString(object.get<std::string>()));
      break;
    case EventType::DEVICE_LOADED:
    case EventType::DEVICE_UI_UPDATE:
      // The facade's own UI handler points the file manager at "storage_path" first.
      DeviceCubit::setDeviceLoad(object);
      break;
    case EventType::PROCESS_NOTIFICATION:
      notificationCubit_->show();
      break;
    case EventType::DOWNLOAD_PROGRESS:
      downloadCubit_->update(object.get<int64_t>());
      break;
    case EventType::NETWORK_CONNECTION:
      connectionCubit_->show(object);
      break;
    case EventType::SHOW_INFO:
      showInfo();
      break;
    case EventType::HIDE_INFO:
      hideInfo();
      break;
    case EventType::STOP_PLAYER:
      if (platform_ && platform_->windowManager()) platform_->windowManager()->close();
      break;
    case EventType::SCREENSHOT:
      screenCapture_.captureScreenEvent(event);
      break;
    case EventType::DEVICE_INFO:
      // The worker answers every other query; the screen's record lives here.
      if (event->response.is_object() && deviceInfoType(object) == kScreenInfoType) {
        // A copy, so the event itself stays unchanged while the reply keeps the other fields of
        // the prepared response.
        Json response = event->response;
        response["type"] = kScreenInfoType;
        Json record = screenHealth_.record();
        // Without a guard the field is still present, as an empty list.
        record["skipped"] = restartGuard_ ? restartGuard_->skippedJson() : Json::array();
        response["data"] = std::move(record);
        Event(EventType::NOTIFICATION_RESPONSE, std::move(response)).send();
      }
      break;
    case EventType::PLAYER_STATUS:
      ContentManager::notifyContentStatus(contentBloc_->getActiveContents());
      break;
    case EventType::ACTIVE_CONTENTS:
      // Without a prepared response map there is nothing to fill in, and no reply is sent.
      if (event->response.is_object()) {
        Json response = event->response;
        response["data"] = contentBloc_->getActiveContents();
        Event(EventType::NOTIFICATION_RESPONSE, std::move(response)).send();
      }
      break;
    default:
      break;  // every other type is the worker's, or the facade's UI handlers'
  }
}

void MyAppState::splitContents(const Json& object) {
  // Stored before the layers change, because views built by that change may look up nested
  // contents by id. The guard's filter below applies to the active contents only, not to this
  // list.
  ContentBloc::setContents(MapExtGetObject::getList(object, "contents"));
  Json main = Json::array();
  Json overlays = Json::array();
  Json infos = Json::array();
  const Json& listed = MapExtGetObject::listView(object, "actives");
  const Json actives = restartGuard_ ? restartGuard_->filter(listed) : listed;
  for (const Json& content : actives) {
    // A missing "layer" counts as 0. So layer 9999 goes to the main list even with "overlay_info"
    // set, while layer 10000 goes to the infos with that setting and to the overlays without it.
    if (MapExtGetObject::get<int64_t>(content, "layer", 0) < kOverlayLayer) {
      main.push_back(content);
    } else if (ContentManager::setting<bool>(content, "overlay_info", false)) {
      infos.push_back(content);
    } else {
      overlays.push_back(content);
    }
  }
  // Both lists are kept because showInfo() and hideInfo() rebuild the overlay layer from them
  // later.
  overlayContentList_ = std::move(overlays);
  infoContentList_ = std::move(infos);
  contentBloc_->add(LoadContentEvent{std::move(main)});
  overlayCubit_->show(overlayContentList_);
  // The sign is asked for on each CONTENT_READY, even when the main list equals the one shown and
  // contentBloc_ emits nothing.
  contentCubit_->show();
}

void MyAppState::showInfo() {
  // Built from copies, so overlayContentList_ stays free of infos and hideInfo() can put it back
  // as it was.
  Json combined = ListExtGetIndex::cloneList(overlayContentList_);
  for (Json& info : ListExtGetIndex::cloneList(infoContentList_)) combined.push_back(std::move(info));
  // Appending puts the infos behind all overlays, so the joined list has to be ordered anew.
  ContentScheduler::sortOrder(combined);
  overlayCubit_->show(std::move(combined));
  const Json first = infoContentList_.empty() ? Json::object() : infoContentList_.front();
  // The first info content in the order received decides for all: with 10000 on the first and
  // 60000 on the second, the hide event is sent with 10000.
  const auto duration = ContentManager::setting<int64_t>(first, "overlay_duration", kDefaultOverlayDurationMs);
  if (!infoVisible_) {
    infoVisible_ = true;
    emit infoVisibleChanged();
  }
  Event(EventType::HIDE_INFO).send(duration);
}

void MyAppState::hideInfo() {
  if (infoVisible_) {
    infoVisible_ = false;
    emit infoVisibleChanged();
  }
  // Shown again even if the info was already hidden; only the infoVisible signal depends on a
  // change.
  overlayCubit_->show(overlayContentList_);
}

bool MyAppState::backRequested() {
  if (infoVisible_) return true;
  // infoVisible_ stays false until that event is handled, so a second request within the delay is
  // refused too and sends another SHOW_INFO.
  Event(EventType::SHOW_INFO).send(kBackRequestDelayMs);
  return false;
}

void MyAppState::showToast(const QString& text) {
  toastText_ = text;
  toastVisible_ = true;
  emit toastChanged();
  // The earlier toast's timer would otherwise hide the new text too soon: with toasts at 0 and
  // 3000 ms, the second stays until 7000 instead of vanishing at 4000.
  if (toastTimer_) toastTimer_->cancel();
  toastTimer_ = Side::current().clock().singleShot(kToastMs, [this] {
    toastVisible_ = false;
    emit toastChanged();
  });
}

void MyAppState::onApplicationState(Qt::ApplicationState state) {
  platform::WakeLock* wakeLock = platform_ ? &platform_->wakeLock() : nullptr;
  if (state == Qt::ApplicationActive) {
    if (wakeLock) wakeLock->enable();
    Event(EventType::DEVICE_RESUME).send();
  } else if (state == Qt::ApplicationInactive) {
    if (wakeLock) wakeLock->disable();
    Event(EventType::DEVICE_PAUSE).send();
  }
}

MyApp::MyApp(QQuickWindow* window, std::shared_ptr<FileManager> files, platform::PlatformPlugins* platform)
    : window_(window),
      state_(std::make_unique<MyAppState>(std::move(files), platform)),
      engine_(std::make_unique<QQmlEngine>()) {
  registerDisplayTypes();
  // Set before listenEvent(), so that even the first contents pass the guard's filter.
  state_->setRestartGuard(std::make_unique<RestartGuard>(
      QString::fromStdString((supportDirectory() / RestartGuard::kFileName).string()), StallWatch::limitFromEnvironment()));
  engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));
  engine_->setUiLanguage(QStringLiteral("en-US"));

  QQmlComponent component(engine_.get(), QUrl(QStringLiteral("qrc:/qt/qml/Korvanta/Display/Root.qml")));
  std::unique_ptr<QObject> created(
      component.createWithInitialProperties({{QStringLiteral("appState"), QVariant::fromValue(state_.get())}}));
  // A failed load gives a null object and a root of another type fails the cast; both end in the
  // exception below, with `created` still owning whatever was made.
  auto* item = qobject_cast<QQuickItem*>(created.get());
  if (!item) {
    throw std::runtime_error("cannot create the UI root: " + component.errorString().toStdString());
  }
  created.release();
  root_.reset(item);

  // The box is exactly the window's size; contents are laid out against it.
  DisplayContext* display = state_->display();
  const auto follow = [item, display, window] {
    item->setSize(window->size());
    display->setWindowSize(window->size());
  };
  // The signals report changes only, so the starting size is applied by hand.
  follow();
  // With the root as context, both connections end when it is destroyed, and the lambda never runs
  // with a dangling item.
  QObject::connect(window, &QWindow::widthChanged, root_.get(), follow);
  QObject::connect(window, &QWindow::heightChanged, root_.get(), follow);

  state_->listenEvent();
}

void MyApp::place() {
  // A root that already has a parent stays where it is, so a repeated call does nothing.
  if (!window_ || root_->parentItem()) return;
  root_->setParentItem(window_->contentItem());
  root_->forceActiveFocus();
}

// Defaulted here, where the member types are complete. Members are destroyed in reverse order,
// root, engine, then state, so the QML is gone before the state it reads.
MyApp::~MyApp() = default;

}  // namespace korvanta

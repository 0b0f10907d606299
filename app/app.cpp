#include "app.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <stdexcept>

#include "services/korvanta/korvanta_service_base.h"
#include "services/side.h"

// Made by the QML module's type registrar.
void qml_register_types_Korvanta_Display();

namespace korvanta {

void registerDisplayTypes() {
  static const bool registered = [] {
    qml_register_types_Korvanta_Display();
    return true;
  }();
  (void)registered;
}

MyAppState::MyAppState(QObject* parent) : QObject(parent) { Event(EventType::DEVICE_START).send(200); }

void MyAppState::listenEvent() {
  if (listening_) return;
  auto facade = service<KorvantaService>();
  // The facade has no unsubscribe: the listener outlives this state and must notice its end.
  facade->listenEvent([self = QPointer<MyAppState>(this)](const EventPtr& event) {
    if (self) self->handleEvent(event);
  });
  listening_ = true;
  emit listeningChanged();
}

void MyAppState::handleEvent(const EventPtr&) {
  // The root's reactions (contents, overlays, indicators, toasts, window) come with the UI
  // state holders; until then every event is ignored here.
}

MyApp::MyApp(QQuickWindow* window)
    : state_(std::make_unique<MyAppState>()), engine_(std::make_unique<QQmlEngine>()) {
  registerDisplayTypes();
  engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));
  engine_->setUiLanguage(QStringLiteral("en-US"));

  QQmlComponent component(engine_.get(), QUrl(QStringLiteral("qrc:/qt/qml/Korvanta/Display/views/Root.qml")));
  std::unique_ptr<QObject> created(
      component.createWithInitialProperties({{QStringLiteral("appState"), QVariant::fromValue<QObject*>(state_.get())}}));
  auto* item = qobject_cast<QQuickItem*>(created.get());
  if (!item) {
    throw std::runtime_error("cannot create the UI root: " + component.errorString().toStdString());
  }
  created.release();
  root_.reset(item);

  // The box is exactly the window's size.
  root_->setParentItem(window->contentItem());
  root_->setSize(window->size());
  QObject::connect(window, &QWindow::widthChanged, root_.get(), [item](int width) { item->setWidth(width); });
  QObject::connect(window, &QWindow::heightChanged, root_.get(), [item](int height) { item->setHeight(height); });

  state_->listenEvent();
}

MyApp::~MyApp() = default;

}  // namespace korvanta

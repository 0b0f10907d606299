#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <memory>

#include "runtime/event.h"
#include "views/contents/display_context.h"
#include "views/contents/keyed_list_model.h"
#include "views/screen/screen_capture.h"
#include "views/contents/sources/web_memory_guard.h"
#include "views/screen/screen_health.h"

class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace korvanta {

class ContentBloc;
class DeviceCubit;
class FileManager;
class IndicateConnectionCubit;
class IndicateContentCubit;
class IndicateDownloadCubit;
class IndicateNotificationCubit;
class OverlayContentCubit;
class RestartGuard;
class Timer;
class WindowControl;

namespace platform {
class PlatformPlugins;
}

// Registers the types of the display's QML module (Korvanta.Display) once per process; engines
// then find it under the import path "qrc:/qt/qml".
void registerDisplayTypes();

// The state of the UI root: what the UI side does in answer to the events that reach it. It
// owns the seven state holders and hands them to the views through the display context.
class MyAppState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by MyApp")
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(bool listening READ listening NOTIFY listeningChanged)
  Q_PROPERTY(korvanta::DisplayContext* display READ display CONSTANT)
  Q_PROPERTY(korvanta::KeyedListModel* mainContents READ mainContents CONSTANT)
  Q_PROPERTY(korvanta::KeyedListModel* overlayContents READ overlayContents CONSTANT)
  Q_PROPERTY(korvanta::ScreenCapture* screenCapture READ screenCapture CONSTANT)
  Q_PROPERTY(bool infoVisible READ infoVisible NOTIFY infoVisibleChanged)
  Q_PROPERTY(QString toastText READ toastText NOTIFY toastChanged)
  Q_PROPERTY(bool toastVisible READ toastVisible NOTIFY toastChanged)

 public:
  static constexpr const char* kTitle = "Korvanta Player";
  // How long a toast stays up.
  static constexpr int64_t kToastMs = 4000;

  // Sends DEVICE_START 200 ms later and puts the window into full screen. `files` is the UI
  // side's file manager (may be null), and `platform` the host's services (may be null: no
  // window control, no wake lock).
  explicit MyAppState(std::shared_ptr<FileManager> files = nullptr, platform::PlatformPlugins* platform = nullptr,
                      QObject* parent = nullptr);
  ~MyAppState() override;

  QString title() const { return QString::fromUtf8(kTitle); }
  bool listening() const { return listening_; }
  DisplayContext* display() { return &display_; }
  KeyedListModel* mainContents() { return &mainContents_; }
  KeyedListModel* overlayContents() { return &overlayContents_; }
  // The screenshot controller; the root's scene gives it the box to capture.
  ScreenCapture* screenCapture() { return &screenCapture_; }
  const ScreenHealth& screenHealth() const { return screenHealth_; }
  bool infoVisible() const { return infoVisible_; }
  QString toastText() const { return toastText_; }
  bool toastVisible() const { return toastVisible_; }

  // From now on skipped contents stay off screen and what is shown is noted (the real player
  // only: the guard keeps its record in the support directory).
  void setRestartGuard(std::unique_ptr<RestartGuard> guard);

  // Subscribes to the events that reach the UI side, through the facade registered under
  // KorvantaService; the subscription is made once and lasts for the life of the process.
  // Fails when no facade is registered.
  void listenEvent();
  // The root's reaction to one event; an object of the wrong kind ends that event only.
  void handleEvent(const EventPtr& event);

  // The back request (Escape, the Back key): refused while the info overlay is hidden, which
  // then shows it 500 ms later; granted while it is shown. Granting closes nothing.
  Q_INVOKABLE bool backRequested();

 signals:
  void listeningChanged();
  void infoVisibleChanged();
  void toastChanged();

 private:
  void react(const EventPtr& event);
  void splitContents(const Json& object);
  void showInfo();
  void hideInfo();
  void showToast(const QString& text);
  void onApplicationState(Qt::ApplicationState state);
  void showLayer(KeyedListModel& layer, const Json& contents);

  platform::PlatformPlugins* platform_;
  ContentBloc* contentBloc_;
  OverlayContentCubit* overlayCubit_;
  IndicateConnectionCubit* connectionCubit_;
  IndicateNotificationCubit* notificationCubit_;
  IndicateContentCubit* contentCubit_;
  IndicateDownloadCubit* downloadCubit_;
  DeviceCubit* deviceCubit_;
  // Before the display context, which hands it to the views.
  WebMemoryGuard webMemory_;
  DisplayContext display_;
  KeyedListModel mainContents_;
  KeyedListModel overlayContents_;
  ScreenCapture screenCapture_{display_};
  ScreenHealth screenHealth_{screenCapture_, display_};
  Json overlayContentList_ = Json::array();
  Json infoContentList_ = Json::array();
  bool listening_ = false;
  bool infoVisible_ = false;
  QString toastText_;
  bool toastVisible_ = false;
  std::shared_ptr<Timer> toastTimer_;
  std::unique_ptr<WindowControl> windowControl_;  // with a platform only
  std::unique_ptr<RestartGuard> restartGuard_;
};

// The root of the screen: the QML scene placed into the host window's content item, a box of
// the window's size with the main layer, the overlay layer and the indicator bar.
class MyApp {
 public:
  // Makes the root, sized to the window and listening to events, but not yet in the window:
  // contents that arrive before place() are built before the window draws its first frame.
  // Fails (std::runtime_error) when the root QML cannot be created.
  explicit MyApp(QQuickWindow* window, std::shared_ptr<FileManager> files = nullptr,
                 platform::PlatformPlugins* platform = nullptr);
  ~MyApp();
  MyApp(const MyApp&) = delete;
  MyApp& operator=(const MyApp&) = delete;

  MyAppState& state() { return *state_; }
  QQuickItem* rootItem() const { return root_.get(); }
  // Puts the root into the window's content item (the host shows the window then); once.
  void place();

 private:
  QPointer<QQuickWindow> window_;
  std::unique_ptr<MyAppState> state_;
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickItem> root_;  // destroyed before the engine that made it
};

}  // namespace korvanta

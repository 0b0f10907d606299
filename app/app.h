#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <memory>

#include "services/event.h"

class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace korvanta {

// Registers the types of the display's QML module (Korvanta.Display) once per process; engines
// then find it under the import path "qrc:/qt/qml".
void registerDisplayTypes();

// The state of the UI root: what the UI side does in answer to the events that reach it.
class MyAppState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by MyApp")
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(bool listening READ listening NOTIFY listeningChanged)

 public:
  static constexpr const char* kTitle = "Korvanta Player";

  // Sends DEVICE_START 200 ms later.
  explicit MyAppState(QObject* parent = nullptr);

  QString title() const { return QString::fromUtf8(kTitle); }
  bool listening() const { return listening_; }

  // Subscribes to the events that reach the UI side, through the facade registered under
  // KorvantaService; the subscription is made once and lasts for the life of the process.
  // Fails when no facade is registered.
  void listenEvent();

 signals:
  void listeningChanged();

 private:
  void handleEvent(const EventPtr& event);

  bool listening_ = false;
};

// The root of the screen: the QML scene placed into the host window's content item, a box of
// the window's size with the main layer, the overlay layer and the indicator bar.
class MyApp {
 public:
  // Fails (std::runtime_error) when the root QML cannot be created.
  explicit MyApp(QQuickWindow* window);
  ~MyApp();
  MyApp(const MyApp&) = delete;
  MyApp& operator=(const MyApp&) = delete;

  MyAppState& state() { return *state_; }
  QQuickItem* rootItem() const { return root_.get(); }

 private:
  std::unique_ptr<MyAppState> state_;
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickItem> root_;  // destroyed before the engine that made it
};

}  // namespace korvanta

#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWindow>
#include <functional>
#include <memory>
#include <optional>

#include "app/platform/wake_lock.h"

namespace korvanta::platform {

class WaylandIdleInhibitor;
class X11ScreenSaver;

// Keeps the screen awake through the desktop's screen-saver service (org.freedesktop.ScreenSaver
// Inhibit/UnInhibit on the session bus) where one answers, otherwise through the display server:
// on Wayland the compositor's idle inhibitor on the window, on X by suspending the X screen saver
// and DPMS. The first enable() finds out which; that is reported once, and a session with none
// gets one warning and no further attempt. Main thread only.
class ScreenWakeLock final : public QObject, public WakeLock {
  Q_OBJECT

 public:
  enum class Mechanism { Undecided, ScreenSaverService, WaylandCompositor, XServer, Unavailable };
  // Receives the line that says how the screen is kept awake, or the warning.
  using Report = std::function<void(const QString& line)>;

  static constexpr const char* kService = "org.freedesktop.ScreenSaver";
  static constexpr const char* kPath = "/org/freedesktop/ScreenSaver";

  // The report goes to standard error unless given; the bus is the session bus unless given, and
  // is connected on the first enable(), so a host that never keeps its screen awake never does.
  // A Wayland compositor's inhibitor needs the window whose showing keeps the screen awake.
  explicit ScreenWakeLock(Report report = {}, std::optional<QDBusConnection> bus = std::nullopt,
                          QWindow* window = nullptr);
  ~ScreenWakeLock() override;

  void enable() override;
  void disable() override;

  Mechanism mechanism() const { return mechanism_; }
  // Whether the screen is kept awake at this moment: the service's inhibition is held (its reply
  // has come), the compositor's inhibitor is on the shown window, or the X server's blanking is
  // suspended.
  bool keepsAwake() const;

 private:
  void update();
  void inhibit();
  void uninhibit();
  void useDisplayServer(const QString& why);

  Report report_;
  std::optional<QDBusConnection> bus_;
  QPointer<QWindow> window_;
  std::unique_ptr<WaylandIdleInhibitor> wayland_;
  std::unique_ptr<X11ScreenSaver> xServer_;
  Mechanism mechanism_ = Mechanism::Undecided;
  bool wanted_ = false;
  bool inhibiting_ = false;        // an Inhibit call awaits its reply
  std::optional<uint> cookie_;     // held inhibition of the service
};

}  // namespace korvanta::platform

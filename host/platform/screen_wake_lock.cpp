#include "host/platform/screen_wake_lock.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QGuiApplication>
#include <cstdio>

#include "host/platform/wayland_idle_inhibitor.h"
#include "host/platform/x11_screen_saver.h"

namespace korvanta::platform {
namespace {

constexpr const char* kInterface = "org.freedesktop.ScreenSaver";

QDBusMessage call(const char* method) {
  return QDBusMessage::createMethodCall(QString::fromLatin1(ScreenWakeLock::kService),
                                        QString::fromLatin1(ScreenWakeLock::kPath), QString::fromLatin1(kInterface),
                                        QString::fromLatin1(method));
}

void toStandardError(const QString& line) { std::fprintf(stderr, "player: %s\n", qUtf8Printable(line)); }

// Whether the session has a bus where libdbus looks for one. Without, libdbus would start a bus
// of its own through X11 autolaunch only to find no screen saver on it.
bool hasSessionBus() {
  if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) return true;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

}  // namespace

ScreenWakeLock::ScreenWakeLock(Report report, std::optional<QDBusConnection> bus, QWindow* window)
    : report_(report ? std::move(report) : Report(toStandardError)), bus_(std::move(bus)), window_(window) {}

ScreenWakeLock::~ScreenWakeLock() {
  // The service also drops the inhibition when our connection ends (an Inhibit still awaiting its
  // reply is left to that); this is for a bus that stays.
  if (cookie_) uninhibit();
}

void ScreenWakeLock::enable() {
  wanted_ = true;
  update();
}

void ScreenWakeLock::disable() {
  wanted_ = false;
  update();
}

bool ScreenWakeLock::keepsAwake() const {
  return cookie_ || (wayland_ && wayland_->held()) || (xServer_ && xServer_->suspended());
}

void ScreenWakeLock::update() {
  if (inhibiting_) return;  // the reply comes back here
  switch (mechanism_) {
    case Mechanism::Undecided:
      if (!wanted_) return;
      if (!bus_ && hasSessionBus()) bus_ = QDBusConnection::sessionBus();
      if (!bus_ || !bus_->isConnected()) {
        useDisplayServer(QStringLiteral("no session bus"));
        update();
        return;
      }
      inhibit();  // the service's answer decides
      return;
    case Mechanism::ScreenSaverService:
      if (wanted_ && !cookie_) inhibit();
      if (!wanted_ && cookie_) uninhibit();
      return;
    case Mechanism::WaylandCompositor:
      wayland_->inhibit(wanted_);
      return;
    case Mechanism::XServer:
      xServer_->suspend(wanted_);
      return;
    case Mechanism::Unavailable:
      return;
  }
}

void ScreenWakeLock::inhibit() {
  QDBusMessage message = call("Inhibit");
  message << QCoreApplication::applicationName() << QStringLiteral("playing signage content");
  inhibiting_ = true;
  auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(message), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
    finished->deleteLater();
    inhibiting_ = false;
    const QDBusPendingReply<uint> reply = *finished;
    if (reply.isError()) {
      // Once the service has worked, a refusal does not change the mechanism: it is tried again
      // on the next enable().
      if (mechanism_ == Mechanism::Undecided) {
        useDisplayServer(QStringLiteral("no %1 on the session bus (%2)").arg(kService, reply.error().name()));
        update();
      } else {
        report_(QStringLiteral("warning: %1 refused to keep the screen awake: %2").arg(kService, reply.error().message()));
      }
      return;
    }
    cookie_ = reply.value();
    if (mechanism_ == Mechanism::Undecided) {
      mechanism_ = Mechanism::ScreenSaverService;
      report_(QStringLiteral("the screen is kept awake through %1 on the session bus").arg(kService));
    }
    update();  // a disable() meanwhile releases it at once
  });
}

void ScreenWakeLock::uninhibit() {
  QDBusMessage message = call("UnInhibit");
  message << *cookie_;
  cookie_.reset();
  // Messages of one connection keep their order, so a later Inhibit cannot overtake this one.
  bus_->send(message);
}

void ScreenWakeLock::useDisplayServer(const QString& why) {
  if ((wayland_ = WaylandIdleInhibitor::ofWindow(window_))) {
    mechanism_ = Mechanism::WaylandCompositor;
    report_(QStringLiteral("the screen is kept awake through %1 (%2)")
                .arg(QString::fromLatin1(WaylandIdleInhibitor::kDescription), why));
    return;
  }
  if ((xServer_ = X11ScreenSaver::ofApplication())) {
    mechanism_ = Mechanism::XServer;
    report_(QStringLiteral("the screen is kept awake by suspending %1 (%2)")
                .arg(QString::fromStdString(xServer_->description()), why));
    return;
  }
  mechanism_ = Mechanism::Unavailable;
  const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
  report_(QStringLiteral("warning: cannot keep the screen awake (%1, %2); playing on")
              .arg(why, wayland ? QStringLiteral("no idle inhibitor from the Wayland compositor")
                                : QStringLiteral("no X screen saver or DPMS")));
}

}  // namespace korvanta::platform

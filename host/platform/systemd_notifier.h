#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>

namespace korvanta::platform {

// Tells systemd how the player stands (sd_notify): READY=1 once the first frame is shown,
// WATCHDOG=1 at a third of the unit's WatchdogSec (10 s for WatchdogSec=30, 10 s when systemd
// asks for no watchdog) while both threads are alive, STOPPING=1 when the player stops. Does
// nothing when systemd did not start the player (no NOTIFY_SOCKET).
//
// Alive means: this object's timer ran on the UI thread (so its event loop turns), the service
// worker answered the ping sent at the previous beat on its own loop, and the frame asked of the
// render thread at the previous beat has come back. A frozen screen, a hung worker or a render
// thread stuck in a driver or a decoder thus misses the beats, and systemd restarts the player.
class SystemdNotifier final : public QObject {
  Q_OBJECT
 public:
  // A ping posts its question to another thread and runs its argument on this thread once that
  // thread has answered: `pingWorker` to the worker's loop, `pingRender` as a frame to draw.
  using Ping = std::function<void(std::function<void()> answered)>;

  SystemdNotifier(Ping pingWorker, Ping pingRender);

  bool active() const { return active_; }
  int beatMs() const { return beatMs_; }

  // The first frame is on screen: READY=1, and the beats start. Later calls do nothing.
  void ready();
  // STOPPING=1; no beat follows.
  void stopping();

 private:
  void beat();
  void notify(const char* state);

  Ping pingWorker_;
  Ping pingRender_;
  bool active_ = false;
  bool readySent_ = false;
  bool stopped_ = false;
  int beatMs_ = 10000;
  QTimer beats_;
  // Counts the beats: a ping's answer counts only for the beat it was sent at.
  quint64 beat_ = 0;
  quint64 answeredBeat_ = 0;
  quint64 renderedBeat_ = 0;
};

}  // namespace korvanta::platform

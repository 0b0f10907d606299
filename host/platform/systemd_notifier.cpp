#include "host/platform/systemd_notifier.h"

#include <systemd/sd-daemon.h>

#include <QPointer>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace korvanta::platform {

SystemdNotifier::SystemdNotifier(Ping pingWorker, Ping pingRender)
    : pingWorker_(std::move(pingWorker)), pingRender_(std::move(pingRender)) {
  active_ = !qEnvironmentVariableIsEmpty("NOTIFY_SOCKET");
  uint64_t watchdogUs = 0;
  // Three beats per period: one late beat still leaves the next in time.
  if (sd_watchdog_enabled(0, &watchdogUs) > 0 && watchdogUs >= 3000) {
    beatMs_ = static_cast<int>(std::min<uint64_t>(watchdogUs / 3000, 10000));
  }
  beats_.setTimerType(Qt::PreciseTimer);
  beats_.setInterval(beatMs_);
  connect(&beats_, &QTimer::timeout, this, &SystemdNotifier::beat);
}

void SystemdNotifier::ready() {
  if (!active_ || readySent_ || stopped_) return;
  readySent_ = true;
  notify("READY=1");
  // The first ping goes out now, so the first beat can already tell.
  beat();
  beats_.start();
}

void SystemdNotifier::stopping() {
  if (!active_ || stopped_) return;
  stopped_ = true;
  beats_.stop();
  notify("STOPPING=1");
}

void SystemdNotifier::beat() {
  // This runs on the UI thread, so its loop turns; the worker and the render thread must have
  // answered the last pings.
  if (beat_ > 0 && answeredBeat_ == beat_ && renderedBeat_ == beat_) notify("WATCHDOG=1");
  const quint64 sent = ++beat_;
  QPointer<SystemdNotifier> self(this);
  pingWorker_([self, sent] {
    if (self) self->answeredBeat_ = sent;
  });
  pingRender_([self, sent] {
    if (self) self->renderedBeat_ = sent;
  });
}

void SystemdNotifier::notify(const char* state) {
  const int result = sd_notify(0, state);
  if (result < 0) std::fprintf(stderr, "player: cannot tell systemd %s: %s\n", state, std::strerror(-result));
}

}  // namespace korvanta::platform

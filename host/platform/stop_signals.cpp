/*
 * Carries SIGTERM and SIGINT from the handler to the Qt event loop through a pipe whose read end
 * wakes readPipe. Its descriptors are process-wide, so the first object to open them owns the
 * handlers, and its destructor undoes both.
 */
#include "host/platform/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace korvanta::platform {
namespace {

// The pipe's ends; one set of handlers per process.
int pipeEnds[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT};

void onSignal(int signal) {
  // write() may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  // A full pipe already holds a stop request: losing this one changes nothing.
  [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &number, 1);
  errno = saved;
}

}  // namespace

StopSignals::StopSignals() {
  if (pipeEnds[0] >= 0) return;  // another instance owns the handlers
  // O_NONBLOCK keeps the handler from hanging on a full pipe and ends readPipe's loop once the
  // pipe is empty.
  if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::fprintf(stderr, "stop signals: cannot make a pipe: %s\n", std::strerror(errno));
    pipeEnds[0] = pipeEnds[1] = -1;
    return;
  }
  struct sigaction action {};
  action.sa_handler = &onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
  notifier_ = std::make_unique<QSocketNotifier>(pipeEnds[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &StopSignals::readPipe);
}

StopSignals::~StopSignals() {
  // Without a notifier this instance does not own the pipe, so it must leave the handlers alone.
  if (!notifier_) return;
  notifier_.reset();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  // Restored before the pipe closes, so a later signal does not reach onSignal without a pipe.
  for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  pipeEnds[0] = pipeEnds[1] = -1;
}

void StopSignals::readPipe() {
  unsigned char numbers[16];
  ssize_t count;
  while ((count = ::read(pipeEnds[0], numbers, sizeof numbers)) > 0) {
    for (ssize_t i = 0; i < count; ++i) emit stopRequested(numbers[i]);
  }
}

}  // namespace korvanta::platform

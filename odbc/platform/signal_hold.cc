#include "odbc/platform/signal_hold.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

SignalHold::SignalHold(int signal) {
  const int savedErrno = errno;
  sigemptyset(&only_);
  sigaddset(&only_, signal);
  sigset_t pending;
  sigemptyset(&pending);
  // A signal that was already waiting is not ours to swallow.
  wasPending_ = sigpending(&pending) == 0 && sigismember(&pending, signal);
  blocked_ = pthread_sigmask(SIG_BLOCK, &only_, &previous_) == 0;
  errno = savedErrno;
}

SignalHold::~SignalHold() {
  if (!blocked_) return;
  const int savedErrno = errno;
  if (!wasPending_) {
    const struct timespec noWait = {0, 0};
    while (sigtimedwait(&only_, nullptr, &noWait) == -1 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  errno = savedErrno;
}

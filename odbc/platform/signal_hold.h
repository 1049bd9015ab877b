// Keeping the signals that a write of the driver raises from the application.
#ifndef KESTRUNE_ODBC_PLATFORM_SIGNAL_HOLD_H_
#define KESTRUNE_ODBC_PLATFORM_SIGNAL_HOLD_H_

#include <csignal>

// The driver lives in someone else's process: a write of its own that meets
// a closed pipe or socket (SIGPIPE) or the process's file size limit
// (SIGXFSZ) must not end the application, whose handling of those signals
// stays as it set it. Every write of the driver runs under a hold, whatever
// it writes to: a log, a command's input, the application's standard error.
//
// For the life of the object both signals are blocked for the calling
// thread; a write then fails with EPIPE or EFBIG instead, and the signal it
// raised, which the kernel directs at this thread, is taken off the thread
// before the thread's mask is restored. Exactly that signal: one that the
// application had pending before the hold, for the process or for this
// thread, is left pending for it (a signal the write raises while the thread
// already has the same one pending merges with it, and is left too). Keeps
// errno.
class SignalHold {
 public:
  SignalHold();
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

 private:
  sigset_t held_;
  sigset_t previous_;
  // Pending when the hold began: for the process and the thread together,
  // and for this thread alone (as far as it could be told).
  sigset_t pendingBefore_;
  sigset_t threadPendingBefore_;
  bool blocked_ = false;
};

#endif  // KESTRUNE_ODBC_PLATFORM_SIGNAL_HOLD_H_

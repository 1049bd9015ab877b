// Keeping a signal that a write of the driver raises from the application.
#ifndef KESTRUNE_ODBC_PLATFORM_SIGNAL_HOLD_H_
#define KESTRUNE_ODBC_PLATFORM_SIGNAL_HOLD_H_

#include <csignal>

// The driver lives in someone else's process: a write of its own that meets
// a closed pipe (SIGPIPE) or the process's file size limit (SIGXFSZ) must
// not end the application, whose handling of those signals stays as it set
// it. For the life of the object `signal` is blocked for the calling
// thread; the write then fails with EPIPE or EFBIG instead, and the signal
// it raised, which the kernel directs at this thread, is taken off the
// thread before the thread's mask is restored. One that was already
// pending when the hold began is left for the application. Keeps errno.
class SignalHold {
 public:
  explicit SignalHold(int signal);
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

 private:
  sigset_t only_;
  sigset_t previous_;
  bool wasPending_ = false;
  bool blocked_ = false;
};

#endif  // KESTRUNE_ODBC_PLATFORM_SIGNAL_HOLD_H_

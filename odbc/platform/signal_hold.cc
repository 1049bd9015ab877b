#include "odbc/platform/signal_hold.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

constexpr int heldSignals[] = {SIGPIPE, SIGXFSZ};

// The signals pending for the calling thread alone, not for the process:
// sigpending() answers both together, and only the kernel's status of the
// thread tells them apart. False when it cannot be read (no descriptor
// left, no /proc). Allocates nothing.
bool threadPending(sigset_t& pending) {
  const int fd = ::open("/proc/thread-self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[4096];
  std::size_t length = 0;
  for (;;) {
    const ssize_t got = ::read(fd, text + length, sizeof text - 1 - length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    length += static_cast<std::size_t>(got);
    if (length == sizeof text - 1) break;
  }
  ::close(fd);
  text[length] = '\0';
  const char* field = std::strstr(text, "\nSigPnd:");
  if (field == nullptr) return false;
  field += std::strlen("\nSigPnd:");
  while (*field == ' ' || *field == '\t') ++field;
  // A hexadecimal mask, bit n-1 for signal n.
  unsigned long long mask = 0;
  int digits = 0;
  for (; digits < 16; ++digits, ++field) {
    const char c = *field;
    unsigned value;
    if (c >= '0' && c <= '9') {
      value = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value = static_cast<unsigned>(c - 'a' + 10);
    } else {
      break;
    }
    mask = (mask << 4) | value;
  }
  if (digits == 0) return false;
  sigemptyset(&pending);
  for (int signal : heldSignals) {
    if ((mask >> (signal - 1)) & 1) sigaddset(&pending, signal);
  }
  return true;
}

}  // namespace

SignalHold::SignalHold() {
  const int savedErrno = errno;
  sigemptyset(&held_);
  for (int signal : heldSignals) sigaddset(&held_, signal);
  sigemptyset(&pendingBefore_);
  sigemptyset(&threadPendingBefore_);
  if (sigpending(&pendingBefore_) != 0) sigemptyset(&pendingBefore_);
  bool anyBefore = false;
  for (int signal : heldSignals) anyBefore = anyBefore || sigismember(&pendingBefore_, signal);
  // Rare: the application has one of them pending already. When the thread's
  // own cannot be told apart, each counts as the thread's, and is left.
  if (anyBefore && !threadPending(threadPendingBefore_)) {
    threadPendingBefore_ = pendingBefore_;
  }
  blocked_ = pthread_sigmask(SIG_BLOCK, &held_, &previous_) == 0;
  errno = savedErrno;
}

SignalHold::~SignalHold() {
  if (!blocked_) return;
  const int savedErrno = errno;
  sigset_t pendingNow;
  if (sigpending(&pendingNow) != 0) sigemptyset(&pendingNow);
  bool knownNow = false;
  sigset_t threadPendingNow;
  sigemptyset(&threadPendingNow);
  for (int signal : heldSignals) {
    if (!sigismember(&pendingNow, signal) || sigismember(&threadPendingBefore_, signal)) {
      continue;
    }
    if (!knownNow) {
      // Where the thread's own cannot be told apart, a signal that was not
      // pending before is the write's.
      if (!threadPending(threadPendingNow)) {
        threadPendingNow = pendingNow;
        for (int other : heldSignals) {
          if (sigismember(&pendingBefore_, other)) sigdelset(&threadPendingNow, other);
        }
      }
      knownNow = true;
    }
    if (!sigismember(&threadPendingNow, signal)) continue;
    // The kernel hands out the thread's own pending signal before the
    // process's, so this takes the write's, never the application's.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    const struct timespec noWait = {0, 0};
    while (sigtimedwait(&only, nullptr, &noWait) == -1 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  errno = savedErrno;
}

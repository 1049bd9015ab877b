#include "odbc/alerts/exec_alert.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>

namespace {

// The driver lives in someone else's process: a command that exits before it
// has read the alert must not let the write's SIGPIPE end the application.
// The signal is blocked for this thread while the pipe is written and closed;
// one raised by that write is then taken off the thread before unblocking.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipeOnly_);
    sigaddset(&pipeOnly_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    // A SIGPIPE that was already waiting is not ours to swallow.
    wasPending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
    blocked_ = pthread_sigmask(SIG_BLOCK, &pipeOnly_, &previous_) == 0;
  }

  ~SigpipeBlock() {
    if (!blocked_) return;
    const int savedErrno = errno;
    if (!wasPending_) {
      const struct timespec noWait = {0, 0};
      while (sigtimedwait(&pipeOnly_, nullptr, &noWait) == -1 &&
             errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    errno = savedErrno;
  }

  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t pipeOnly_;
  sigset_t previous_;
  bool wasPending_ = false;
  bool blocked_ = false;
};

}  // namespace

bool runExecAlert(const std::string& command, const std::string& subject,
                  const std::string& message, std::string& err) {
  FILE* input = popen(command.c_str(), "w");
  if (input == nullptr) {
    const int startErrno = errno;
    err = command + ": " + strerror(startErrno);
    return false;
  }
  SigpipeBlock block;
  fprintf(input, "%s\n%s", subject.c_str(), message.c_str());
  // Waits for the command; its exit status does not concern the alert.
  pclose(input);
  return true;
}

#include "odbc/alerts/exec_alert.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>

#include "odbc/platform/signal_hold.h"

extern "C" char** environ;

namespace {

// How long an ended command may take to go after SIGTERM before SIGKILL.
constexpr int termGraceMillis = 500;

// Closes a descriptor the caller owns, keeping errno.
void closeQuietly(int fd) {
  if (fd < 0) return;
  const int savedErrno = errno;
  ::close(fd);
  errno = savedErrno;
}

// True once `pid` has ended and is reaped. A child that someone else reaped
// (ECHILD: the application waits for any child, or ignores SIGCHLD) has ended
// too.
bool reaped(pid_t pid, bool block) {
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    if (got == pid) return true;
    if (got == 0) return false;
    if (errno == EINTR) continue;
    return true;
  }
}

// A descriptor that becomes readable when `pid` ends, or -1 where the
// kernel has none to give; waits then look again every 50 ms.
int processDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Waits for `events` on `fd` (-1: only for the time), or for the
// cancellation, or `millis` (-1: no limit). Descriptors that cannot be
// watched are looked at again after 50 ms.
void waitFor(int fd, short events, const Cancellation* cancel, int millis) {
  pollfd watched[2] = {};
  watched[0].fd = fd;
  watched[0].events = events;
  watched[1].fd = cancel != nullptr ? cancel->fd() : -1;
  watched[1].events = POLLIN;
  const bool blind = fd < 0 || (cancel != nullptr && cancel->fd() < 0);
  if (blind && (millis < 0 || millis > 50)) millis = 50;
  ::poll(watched, 2, millis);  // EINTR: the caller looks again
}

// Writes all of `input` to the non-blocking pipe `fd`. False when the
// cancellation fired first; a command that stopped reading counts as fed.
bool feed(int fd, const std::string& input, const Cancellation* cancel) {
  // A command that exits before it has read the alert must not let the
  // write's SIGPIPE end the application.
  SignalHold hold;
  const char* data = input.data();
  std::size_t left = input.size();
  while (left > 0) {
    if (cancel != nullptr && cancel->cancelled()) return false;
    const ssize_t written = ::write(fd, data, left);
    if (written > 0) {
      data += written;
      left -= static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EAGAIN) {
      waitFor(fd, POLLOUT, cancel, -1);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      return true;  // EPIPE: the command does not want the rest
    }
  }
  return true;
}

// Waits until the command `pid` has ended and reaps it. False when the
// cancellation fired first; the command then still runs.
bool waitForEnd(pid_t pid, const Cancellation* cancel) {
  if (cancel == nullptr) return reaped(pid, true);
  const int ended = processDescriptor(pid);
  bool done = false;
  while (!(done = reaped(pid, false)) && !cancel->cancelled()) {
    waitFor(ended, POLLIN, cancel, -1);
  }
  closeQuietly(ended);
  return done;
}

// Ends the command's process group, politely first, and reaps the command.
void endCommand(pid_t pid) {
  ::killpg(pid, SIGTERM);
  const int ended = processDescriptor(pid);
  const auto giveUp = std::chrono::steady_clock::now() +
                      std::chrono::milliseconds(termGraceMillis);
  bool done = false;
  while (!(done = reaped(pid, false))) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          giveUp - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    waitFor(ended, POLLIN, nullptr, static_cast<int>(left));
  }
  closeQuietly(ended);
  if (done) return;
  ::killpg(pid, SIGKILL);
  reaped(pid, true);
}

// Starts /bin/sh -c `command` in a process group of its own with `input`
// as its standard input. Returns its id, or -1 with errno set.
pid_t startCommand(const std::string& command, int input) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  rc = posix_spawnattr_init(&attributes);
  if (rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    errno = rc;
    return -1;
  }
  rc = posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  // Nothing of the application's but the standard output and error: a
  // descriptor it left inheritable (a socket, a pipe, a file) would stay
  // open as long as the command runs, after the application closed it.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // A group of its own, so that ending the command ends what it started.
  if (rc == 0) rc = posix_spawnattr_setpgroup(&attributes, 0);
  if (rc == 0) rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  if (rc == 0) {
    char shell[] = "sh";
    char dashC[] = "-c";
    char* argv[] = {shell, dashC, const_cast<char*>(command.c_str()), nullptr};
    rc = posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, environ);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  return pid;
}

bool run(const std::string& command, const std::string& subject,
         const std::string& message, std::string& err,
         const Cancellation* cancel, bool& endedEarly) {
  endedEarly = false;
  // Made before the command starts: nothing may throw while it runs.
  const std::string input = std::string(subject.c_str()) + "\n" + message.c_str();
  // Both ends close-on-exec: the command gets the read end as its input
  // only, and no other command inherits either end.
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    err = command + ": " + strerror(errno);
    return false;
  }
  // Above the standard descriptors, so that making it the command's input
  // is always a real move (a dup2 onto itself would keep close-on-exec).
  if (ends[0] <= STDERR_FILENO) {
    const int moved = ::fcntl(ends[0], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    closeQuietly(ends[0]);
    ends[0] = moved;
  }
  const pid_t pid = ends[0] < 0 ? -1 : startCommand(command, ends[0]);
  if (pid < 0) {
    err = command + ": " + strerror(errno);
    closeQuietly(ends[0]);
    closeQuietly(ends[1]);
    return false;
  }
  closeQuietly(ends[0]);
  ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
  const bool fed = feed(ends[1], input, cancel);
  closeQuietly(ends[1]);  // end of input
  // Waits for the command; its exit status does not concern the alert.
  if (!fed || !waitForEnd(pid, cancel)) {
    endCommand(pid);
    endedEarly = true;
  }
  return true;
}

}  // namespace

bool runExecAlert(const std::string& command, const std::string& subject,
                  const std::string& message, std::string& err) {
  bool endedEarly = false;
  return run(command, subject, message, err, nullptr, endedEarly);
}

bool runExecAlert(const std::string& command, const std::string& subject,
                  const std::string& message, std::string& err,
                  const Cancellation& cancel, bool& endedEarly) {
  return run(command, subject, message, err, &cancel, endedEarly);
}

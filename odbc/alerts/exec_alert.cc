#include "odbc/alerts/exec_alert.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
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

// True once `pid`, the launcher of a command, has ended and is reaped, with
// its wait status in `status` (0 when it is unknown). The launcher is a
// child without an exit signal, which only a wait with __WALL (or
// __WCLONE) sees. A launcher that someone else reaped (ECHILD) has ended
// too.
bool reaped(pid_t pid, bool block, int& status) {
  for (;;) {
    status = 0;
    const pid_t got = ::waitpid(pid, &status, __WALL | (block ? 0 : WNOHANG));
    if (got == pid) return true;
    if (got == 0) return false;
    if (errno == EINTR) continue;
    status = 0;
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

// Waits until the launcher `pid` has ended and reaps it, its wait status in
// `status`. False when the cancellation fired first; the command then
// still runs.
bool waitForEnd(pid_t pid, const Cancellation* cancel, int& status) {
  if (cancel == nullptr) return reaped(pid, true, status);
  const int ended = processDescriptor(pid);
  bool done = false;
  while (!(done = reaped(pid, false, status)) && !cancel->cancelled()) {
    waitFor(ended, POLLIN, cancel, -1);
  }
  closeQuietly(ended);
  return done;
}

// Ends the command's process group, politely first, and reaps its
// launcher `pid`, the group's leader, with its wait status in `status`. The
// launcher itself blocks SIGTERM: it ends once it has reaped the command.
void endCommand(pid_t pid, int& status) {
  ::killpg(pid, SIGTERM);
  const int ended = processDescriptor(pid);
  const auto giveUp = std::chrono::steady_clock::now() +
                      std::chrono::milliseconds(termGraceMillis);
  bool done = false;
  while (!(done = reaped(pid, false, status))) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          giveUp - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    waitFor(ended, POLLIN, nullptr, static_cast<int>(left));
  }
  closeQuietly(ended);
  if (done) return;
  ::killpg(pid, SIGKILL);
  reaped(pid, true, status);
}

// The command is not started by the calling process itself but by a
// launcher: a copy of the process made with clone() and no exit signal,
// which starts the command, waits for it and ends with the outcome. The
// application's wait() and waitpid(-1) see neither the launcher (a child
// without an exit signal is not theirs to see) nor the command (the
// launcher's child), and no SIGCHLD of the driver's reaches the
// application. The launcher runs no program of its own: a program would
// turn it back into an ordinary child.
//
// The launcher is a copy of a process in which other threads may have held
// any lock at the moment of the copy, so from its first instruction on it
// makes system calls only, on memory prepared before the copy.

// How the launcher ends: 0 once the command has run and ended; otherwise the
// error number that kept the command from starting.
constexpr int launcherStarted = 0;

// The kernel's form of a signal action: all zero is SIG_DFL, no flags, an
// empty mask.
struct KernelSignalAction {
  void* handler;
  unsigned long flags;
  void* restorer;
  std::uint64_t mask;
};

constexpr std::uint64_t noSignals = 0;
constexpr int lastSignal = 64;

// What the launcher needs, prepared before it is copied.
struct LaunchPlan {
  char* const* argv;
  char* const* envp;
  int input;            // the read end of the input pipe, above 2
  unsigned int lastFd;  // the last descriptor to close where close_range is missing
};

// The launcher's functions run apart from the sanitizers' runtimes, whose
// locks were copied in whatever state they were in.
[[noreturn]] __attribute__((noinline, no_sanitize("address", "thread", "undefined")))
void exitNow(long code) {
  for (;;) ::syscall(SYS_exit_group, code);
}

// The command's process: every signal at its default action and none
// blocked, as a new program expects to start, whatever the application
// set; then the shell. When the shell cannot run, its error number goes to
// `report`.
[[noreturn]] __attribute__((noinline, no_sanitize("address", "thread", "undefined")))
void execCommand(const LaunchPlan& plan, int report) {
  const KernelSignalAction byDefault{};
  for (int signal = 1; signal <= lastSignal; ++signal) {
    ::syscall(SYS_rt_sigaction, signal, &byDefault, nullptr, sizeof(std::uint64_t));
  }
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &noSignals, nullptr, sizeof noSignals);
  ::syscall(SYS_execve, "/bin/sh", plan.argv, plan.envp);
  const int failure = errno;
  ::syscall(SYS_write, report, &failure, sizeof failure);
  exitNow(127);
}

// The launcher: it starts with every signal blocked (the caller blocked them
// around the copy), so that no handler of the application runs in it and
// the SIGTERM that ends the command's group leaves it to reap the command.
[[noreturn]] __attribute__((noinline, no_sanitize("address", "thread", "undefined")))
void runLauncher(const LaunchPlan& plan) {
  // The leader of a group of its own, which the command joins, so that
  // ending the group ends what the command started.
  ::syscall(SYS_setpgid, 0, 0);
  // The command is reaped here, whatever the application made of SIGCHLD.
  const KernelSignalAction byDefault{};
  ::syscall(SYS_rt_sigaction, SIGCHLD, &byDefault, nullptr, sizeof(std::uint64_t));
  // Nothing of the application's but the standard output and error: a
  // descriptor it left inheritable (a socket, a pipe, a file) would stay
  // open as long as the command runs, after the application closed it.
  if (::syscall(SYS_dup3, plan.input, STDIN_FILENO, 0) < 0) exitNow(errno);
  if (::syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, 0) != 0) {
    for (unsigned int fd = STDERR_FILENO + 1; fd <= plan.lastFd; ++fd) {
      ::syscall(SYS_close, fd);
    }
  }
  int report[2] = {-1, -1};
  if (::syscall(SYS_pipe2, report, O_CLOEXEC) != 0) exitNow(errno);
  // The command's process. Outside the sanitizers, vfork: the launcher stops
  // until the child has run its program (or failed to), sharing its memory
  // meanwhile, so that the launcher's copy of the application is not copied
  // again. The sanitizers' runtimes replace vfork with a fork of their own,
  // which is not safe here: there the memory is copied.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const long pid = ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
#else
  const long pid = ::vfork();
#endif
  if (pid == 0) {
    ::syscall(SYS_close, report[0]);
    execCommand(plan, report[1]);
  }
  const int cloneFailure = errno;
  ::syscall(SYS_close, report[1]);
  ::syscall(SYS_close, STDIN_FILENO);  // the command alone reads the alert
  if (pid < 0) exitNow(cloneFailure);
  int failure = 0;
  long got = 0;
  while ((got = ::syscall(SYS_read, report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  while (::syscall(SYS_wait4, pid, nullptr, 0, nullptr) < 0 && errno == EINTR) {
  }
  if (got != static_cast<long>(sizeof failure)) exitNow(launcherStarted);
  exitNow(failure > 0 && failure < 256 ? failure : EIO);
}

// The highest descriptor the launcher closes where close_range is missing.
unsigned int lastDescriptor() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > (1u << 20)) {
    return 1u << 20;
  }
  return limit.rlim_cur == 0 ? 0 : static_cast<unsigned int>(limit.rlim_cur - 1);
}

// Starts the launcher of /bin/sh -c `command` with `input` as the command's
// standard input. Returns the launcher's id, which is also the id of the
// process group of it and the command, or -1 with errno set.
pid_t startCommand(const std::string& command, int input) {
  char shell[] = "sh";
  char dashC[] = "-c";
  char* argv[] = {shell, dashC, const_cast<char*>(command.c_str()), nullptr};
  const LaunchPlan plan{argv, environ, input, lastDescriptor()};
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const long pid = ::syscall(SYS_clone, 0, 0, 0, 0, 0);  // no exit signal
  if (pid == 0) runLauncher(plan);
  const int cloneFailure = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) {
    errno = cloneFailure;
    return -1;
  }
  // The launcher does this too; whichever comes first, the group exists
  // before anyone may end it.
  ::setpgid(static_cast<pid_t>(pid), static_cast<pid_t>(pid));
  return static_cast<pid_t>(pid);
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
  // Waits for the command; its exit status does not concern the alert, but
  // the launcher's says whether it started.
  int status = 0;
  if (!fed || !waitForEnd(pid, cancel, status)) {
    endCommand(pid, status);
    endedEarly = true;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != launcherStarted) {
    endedEarly = false;
    err = command + ": " + strerror(WEXITSTATUS(status));
    return false;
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

// The hold around the driver's writes: a write that raises SIGPIPE or
// SIGXFSZ costs the application nothing, and the application's own pending
// signals of those kinds reach it exactly once. Each case runs in a child
// process of its own, whose signal state it may change.
#include "odbc/platform/signal_hold.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

namespace {

volatile sig_atomic_t handled = 0;
void countSignal(int) { handled = handled + 1; }

// Makes a write that raises `signal` and fails: to a pipe without a reader
// (SIGPIPE), or past the file size limit (SIGXFSZ). True when it failed as
// expected.
bool failingWrite(int signal) {
  if (signal == SIGPIPE) {
    int ends[2];
    if (::pipe(ends) != 0) return false;
    ::close(ends[0]);
    const bool failed = ::write(ends[1], "x", 1) == -1 && errno == EPIPE;
    ::close(ends[1]);
    return failed;
  }
  char pattern[] = "/tmp/kestrune-hold-XXXXXX";
  const int fd = ::mkstemp(pattern);
  if (fd < 0) return false;
  ::unlink(pattern);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = 1;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  const bool failed = ::write(fd, "xy", 2) == 1 && ::write(fd, "z", 1) == -1 && errno == EFBIG;
  ::close(fd);
  return failed;
}

enum class Pending { None, ForTheProcess, ForTheThread };

TEST(SignalHold, TakesExactlyTheSignalItsWriteRaised) {
  const struct {
    int signal;
    Pending before;  // the application's own, raised before the hold
    bool write;      // a write under the hold raises one
    int handled;     // how often the application's handler runs after
  } cases[] = {
      {SIGPIPE, Pending::None, true, 0},
      {SIGPIPE, Pending::ForTheProcess, true, 1},
      {SIGPIPE, Pending::ForTheThread, true, 1},
      {SIGPIPE, Pending::ForTheProcess, false, 1},
      {SIGXFSZ, Pending::None, true, 0},
      {SIGXFSZ, Pending::ForTheProcess, true, 1},
      {SIGXFSZ, Pending::ForTheThread, true, 1},
      {SIGXFSZ, Pending::ForTheProcess, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("signal " + std::to_string(c.signal) + ", pending before " +
                 std::to_string(static_cast<int>(c.before)) + (c.write ? ", write" : ""));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      struct sigaction own {};
      own.sa_handler = countSignal;
      sigemptyset(&own.sa_mask);
      if (sigaction(c.signal, &own, nullptr) != 0) ::_exit(100);
      // The application blocks the signal for a while, as a program that
      // waits for signals does; what is raised meanwhile waits for it.
      sigset_t only;
      sigemptyset(&only);
      sigaddset(&only, c.signal);
      if (pthread_sigmask(SIG_BLOCK, &only, nullptr) != 0) ::_exit(101);
      if (c.before == Pending::ForTheProcess) ::kill(::getpid(), c.signal);
      if (c.before == Pending::ForTheThread) pthread_kill(pthread_self(), c.signal);
      {
        SignalHold hold;
        if (c.write && !failingWrite(c.signal)) ::_exit(102);
      }
      sigset_t mask;
      if (pthread_sigmask(SIG_BLOCK, nullptr, &mask) != 0 || !sigismember(&mask, c.signal)) {
        ::_exit(103);  // the application's mask was not restored
      }
      pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
      ::_exit(handled);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.handled)
        << "100 and up: the case could not be set up, 103: the mask changed";
  }
}

// Without a hold, the application's default action would end it; with one,
// a write on an application thread that blocks nothing fails quietly, and
// the thread's mask and errno are as before.
TEST(SignalHold, AWriteUnderAHoldDoesNotEndTheApplication) {
  for (int signal : {SIGPIPE, SIGXFSZ}) {
    SCOPED_TRACE(signal);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(signal, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      pthread_sigmask(SIG_SETMASK, &none, nullptr);
      {
        SignalHold hold;
        if (!failingWrite(signal)) ::_exit(2);
        errno = EINTR;
      }
      if (errno != EINTR) ::_exit(3);
      sigset_t mask;
      pthread_sigmask(SIG_BLOCK, nullptr, &mask);
      if (sigismember(&mask, SIGPIPE) || sigismember(&mask, SIGXFSZ)) ::_exit(4);
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, signal)) ::_exit(5);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace

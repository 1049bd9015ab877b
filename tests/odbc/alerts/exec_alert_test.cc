#include "odbc/alerts/exec_alert.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

class ExecAlertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/exec_alert_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }

  fs::path dir_;
};

TEST_F(ExecAlertTest, FeedsSubjectAndTextToStandardInput) {
  const fs::path out = dir_ / "received";
  std::string err = "untouched";
  ASSERT_TRUE(runExecAlert("cat > '" + out.string() + "'", "S", "x\ny", err));
  // pclose has waited for cat, so the file is complete.
  EXPECT_EQ(readFile(out), "S\nx\ny");
  EXPECT_EQ(err, "untouched");
}

TEST_F(ExecAlertTest, TextNeverReachesTheCommandLine) {
  // A statement full of shell syntax must arrive as data, not run as code.
  const fs::path out = dir_ / "received";
  const fs::path planted = dir_ / "planted";
  const std::string hostile = "'; touch '" + planted.string() + "'; $(touch '" +
                              planted.string() + "') `touch x`";
  std::string err;
  ASSERT_TRUE(runExecAlert("cat > '" + out.string() + "'", hostile, hostile, err));
  EXPECT_EQ(readFile(out), hostile + "\n" + hostile);
  EXPECT_FALSE(fs::exists(planted));
}

TEST_F(ExecAlertTest, CommandFailuresAfterTheStartCountAsDelivered) {
  const char* commands[] = {
      "/nonexistent/alert-program",  // the shell starts, then fails
      "exit 3",                      // an error status
  };
  for (const char* command : commands) {
    std::string err = "before";
    EXPECT_TRUE(runExecAlert(command, "S", "text", err)) << command;
    EXPECT_EQ(err, "before") << command;
  }
}

TEST_F(ExecAlertTest, CommandThatStopsReadingDoesNotKillTheCaller) {
  // Far more than a pipe holds, so the write meets a closed pipe. Without
  // protection SIGPIPE would end this test process here.
  const std::string big(4 << 20, 'q');
  std::string err;
  EXPECT_TRUE(runExecAlert("exec 0<&-; exit 0", "S", big, err));

  // The signal is neither left pending nor left blocked for the thread.
  sigset_t pending;
  sigemptyset(&pending);
  ASSERT_EQ(sigpending(&pending), 0);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  sigset_t mask;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &mask), 0);
  EXPECT_FALSE(sigismember(&mask, SIGPIPE));
}

// The command is a program of its own: it must not keep the application's
// files, sockets or pipes open, not even those the application left
// inheritable, nor the other end of its own input.
TEST_F(ExecAlertTest, CommandGetsNoDescriptorButItsInputAndOutputs) {
  const int inheritable = open("/dev/null", O_RDONLY);
  ASSERT_GE(inheritable, 0);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const fs::path out = dir_ / "fds";
  // A subshell lists the shell's descriptors: the redirection is made in
  // the subshell, and "; :" keeps the shell from handing its own process
  // over to it.
  std::string err;
  const bool started = runExecAlert("(ls /proc/$$/fd) > '" + out.string() + "'; :",
                                    "S", "text", err);
  close(inheritable);
  close(ends[0]);
  close(ends[1]);
  ASSERT_TRUE(started) << err;
  EXPECT_EQ(readFile(out), "0\n1\n2\n");
}

// The command starts as a new program expects to: nothing blocked and every
// signal at its default action, whatever the starting thread blocked or the
// application ignores.
TEST_F(ExecAlertTest, CommandStartsWithDefaultSignalHandling) {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGUSR2);
  sigset_t savedMask;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &savedMask), 0);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction savedUsr1 = {};
  struct sigaction savedQuit = {};
  ASSERT_EQ(sigaction(SIGUSR1, &ignore, &savedUsr1), 0);
  ASSERT_EQ(sigaction(SIGQUIT, &ignore, &savedQuit), 0);

  const fs::path out = dir_ / "signals";
  std::string err;
  const bool started =
      runExecAlert("grep -E '^Sig(Blk|Ign):' /proc/$$/status > '" + out.string() + "'",
                   "S", "text", err);

  sigaction(SIGUSR1, &savedUsr1, nullptr);
  sigaction(SIGQUIT, &savedQuit, nullptr);
  pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
  ASSERT_TRUE(started) << err;
  EXPECT_EQ(readFile(out), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

// The application's wait() is for its own children: while an alert command
// runs on another thread, there is none for it to see or to take from the
// delivery (a wait that would block finds none at all, rather than one
// still running), and the delivery still waits for the command's end.
TEST_F(ExecAlertTest, TheApplicationsWaitNeverSeesTheCommand) {
  const fs::path out = dir_ / "received";
  std::string err;
  bool started = false;
  std::thread delivery([&] {
    started = runExecAlert("sleep 0.5; cat > '" + out.string() + "'", "S", "text", err);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int status = 0;
  const pid_t got = waitpid(-1, &status, WNOHANG);
  const int waitErrno = errno;
  delivery.join();
  EXPECT_EQ(got, -1);
  EXPECT_EQ(waitErrno, ECHILD);
  ASSERT_TRUE(started) << err;
  EXPECT_EQ(readFile(out), "S\ntext");  // complete once runExecAlert returned
}

TEST_F(ExecAlertTest, ReportsACommandThatCannotStart) {
  // With no descriptor left for the pipe, no command can be started.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit tight = saved;
  tight.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> filler;
  for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) filler.push_back(fd);

  std::string err;
  const bool started = runExecAlert("cat", "S", "text", err);

  for (int fd : filler) close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_FALSE(started);
  EXPECT_EQ(err, "cat: Too many open files");
}

// A shell that cannot run is known as such although another process starts
// it: a command line longer than the system takes for one argument.
TEST_F(ExecAlertTest, ReportsAShellThatCannotRun) {
  const std::string command = ": " + std::string(256 * 1024, 'x');
  std::string err;
  EXPECT_FALSE(runExecAlert(command, "S", "text", err));
  EXPECT_EQ(err, command + ": Argument list too long");
}

}  // namespace

#include "odbc/alerts/log_line.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "odbc/alerts/log_file.h"

namespace {

// 2005-03-07 09:05:01 UTC: every field of the stamp needs its leading zero.
constexpr time_t kMorning = 1110186301;

// Pins the process time zone for one test and restores it afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = getenv("TZ")) {
      hadOld_ = true;
      old_ = old;
    }
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (hadOld_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool hadOld_ = false;
  std::string old_;
};

// Everything writeLogLine put into a fresh stream.
std::string logged(time_t time, const std::string& who,
                   const std::string& text) {
  FILE* file = tmpfile();
  if (file == nullptr) return "<no tmpfile>";
  writeLogLine(file, time, who, text);
  rewind(file);
  std::string content;
  int c;
  while ((c = fgetc(file)) != EOF) content += static_cast<char>(c);
  fclose(file);
  return content;
}

TEST(EscapeLogText, ReplacesOnlyNulLineBreaksAndDelete) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a\nb\r\nc", "a\\x0Ab\\x0D\\x0Ac"},
      {"end\x7f", "end\\x7F"},
      {"tab\tstays", "tab\tstays"},
      {"back\\slash and \\x0A", "back\\slash and \\x0A"},
      {"\x01\x1f\x1b", "\x01\x1f\x1b"},
      {"caf\xc3\xa9 \xff\x80", "caf\xc3\xa9 \xff\x80"},
      {std::string("nul\0kept", 8), "nul\\x00kept"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escapeLogText(c.text), c.expected) << "text: " << c.text;
  }
}

// No log, or a log that refuses the write (here a descriptor open for
// reading only): the line is dropped without a fault and the caller's errno
// is left as it was.
TEST(WriteLogLine, WithoutAWritableLogNothingIsWrittenAndErrnoKept) {
  char pattern[] = "/tmp/kestrune-log-line-XXXXXX";
  const int made = mkstemp(pattern);
  ASSERT_GE(made, 0);
  close(made);
  const int readOnly = open(pattern, O_RDONLY | O_CLOEXEC);
  unlink(pattern);
  ASSERT_GE(readOnly, 0);
  struct Case {
    const char* log;
    std::function<void()> write;
  };
  const Case cases[] = {
      {"null stream", [] { writeLogLine(static_cast<FILE*>(nullptr), kMorning, "s", "t"); }},
      {"negative descriptor", [] { writeLogLine(-1, kMorning, "s", "t"); }},
      {"null share", [] { writeLogLine(SharedLog(), kMorning, "s", "t"); }},
      {"read-only descriptor", [&] { writeLogLine(readOnly, kMorning, "s", "t"); }},
  };
  for (const Case& c : cases) {
    errno = ENOSPC;
    c.write();
    EXPECT_EQ(errno, ENOSPC) << c.log;
  }
  struct stat st = {};
  ASSERT_EQ(fstat(readOnly, &st), 0);
  EXPECT_EQ(st.st_size, 0);
  close(readOnly);
  EXPECT_EQ(shareLog(nullptr), nullptr);
}

TEST(WriteLogLine, StampsLocalTimeWithLeadingZeros) {
  {
    ScopedTimeZone utc("UTC0");
    EXPECT_EQ(logged(kMorning, "Unauthorized SQL statement", "select 1"),
              "2005-03-07 09:05:01 Unauthorized SQL statement: select 1\n");
  }
  {
    // Eight hours west of UTC: the same moment is just past one o'clock.
    ScopedTimeZone west("XST8");
    EXPECT_EQ(logged(kMorning, "exec error", "x"),
              "2005-03-07 01:05:01 exec error: x\n");
  }
}

TEST(WriteLogLine, OneCallMakesOnePhysicalLine) {
  ScopedTimeZone utc("UTC0");
  struct Case {
    std::string who;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"s", "a\nb\r\nc", "2005-03-07 09:05:01 s: a\\x0Ab\\x0D\\x0Ac\n"},
      {"s", "", "2005-03-07 09:05:01 s: \n"},
      // What follows a NUL byte is written too.
      {"s", std::string("before\0after", 12), "2005-03-07 09:05:01 s: before\\x00after\n"},
      // Names come from the driver itself and are written as given.
      {"two\nlines", "t", "2005-03-07 09:05:01 two\nlines: t\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(logged(kMorning, c.who, c.text), c.expected);
  }
}

// Two applications refusing long statements append to one log at once: each
// line must reach the file whole, or the rest of a split line starts a
// physical line with bytes the client chose. The log is opened as the driver
// opens a data source's log.
TEST(WriteLogLine, LongLinesOfTwoProcessesNeverInterleave) {
  ScopedTimeZone utc("UTC0");
  char pattern[] = "/tmp/kestrune-log-line-XXXXXX";
  int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string path = pattern;
  constexpr int writers = 2;
  constexpr int linesEach = 200;
  constexpr size_t textSize = 20000;
  // Both writers start together, released by the close of the pipe.
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  fflush(nullptr);
  pid_t children[writers];
  for (int w = 0; w < writers; ++w) {
    children[w] = fork();
    ASSERT_GE(children[w], 0);
    if (children[w] == 0) {
      close(start[1]);
      char byte;
      if (read(start[0], &byte, 1) != 0) _exit(2);
      FILE* log = fopen(path.c_str(), "a+e");
      if (log == nullptr) _exit(3);
      setvbuf(log, nullptr, _IONBF, 0);
      const std::string text(textSize, static_cast<char>('a' + w));
      for (int n = 0; n < linesEach; ++n) writeLogLine(log, kMorning, "s", text);
      fclose(log);
      _exit(0);
    }
  }
  close(start[0]);
  close(start[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::ifstream in(path, std::ios::binary);
  std::string line;
  int count[writers] = {};
  int broken = 0;
  while (std::getline(in, line)) {
    const std::string prefix = "2005-03-07 09:05:01 s: ";
    const char fill = line.size() > prefix.size() ? line[prefix.size()] : '?';
    const int w = fill - 'a';
    if (w >= 0 && w < writers &&
        line == prefix + std::string(textSize, fill)) {
      ++count[w];
    } else {
      ++broken;
    }
  }
  unlink(path.c_str());
  EXPECT_EQ(broken, 0);
  for (int w = 0; w < writers; ++w) EXPECT_EQ(count[w], linesEach) << w;
}

// A line cut short by a size limit (or a full disk) leaves the file without
// its line feed. The next line, written whole once there is room again and
// through another descriptor of the log (a queued alert's), must start a
// line of its own instead of finishing the fragment.
TEST(WriteLogLine, TheLineAfterACutOneStartsALineOfItsOwn) {
  ScopedTimeZone utc("UTC0");
  char pattern[] = "/tmp/kestrune-log-cut-XXXXXX";
  int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string path = pattern;
  const std::string stamp = "2005-03-07 09:05:01 ";
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The limit stays in this process. SIGXFSZ keeps its default action,
    // which would end the process at the first write past the limit.
    std::string reason;
    FILE* log = openLogFile(path, reason);
    if (log == nullptr) _exit(2);
    SharedLog queued = shareLog(log);
    if (queued == nullptr) _exit(3);
    writeLogLine(log, kMorning, "s", "first");
    rlimit saved{};
    if (getrlimit(RLIMIT_FSIZE, &saved) != 0) _exit(4);
    rlimit tight = saved;
    tight.rlim_cur = (stamp + "s: first\n").size() + 30;
    if (setrlimit(RLIMIT_FSIZE, &tight) != 0) _exit(5);
    writeLogLine(log, kMorning, "s", std::string(100, 'x'));  // cut at the limit
    writeLogLine(log, kMorning, "s", "lost: no room at all");
    if (setrlimit(RLIMIT_FSIZE, &saved) != 0) _exit(6);
    writeLogLine(queued, kMorning, "smtp error", "third");
    writeLogLine(log, kMorning, "s", "fourth");
    fclose(log);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  unlink(path.c_str());
  const std::string cut = stamp + "s: " + std::string(100, 'x');
  EXPECT_EQ(lines, (std::vector<std::string>{stamp + "s: first",
                                             cut.substr(0, 30),
                                             stamp + "smtp error: third",
                                             stamp + "s: fourth"}));
}

// A process with no descriptor to spare still gets a share of its log: one
// that opens the file by its path for each write, which succeeds once a
// descriptor is free again (here: the connection's own stream is closed).
// A log that was removed gives none.
TEST(ShareLog, WithoutASpareDescriptorTheShareReachesTheLogByItsPath) {
  ScopedTimeZone utc("UTC0");
  char pattern[] = "/tmp/kestrune-log-share-XXXXXX";
  int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string path = pattern;
  const std::string stamp = "2005-03-07 09:05:01 ";
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string reason;
    FILE* log = openLogFile(path, reason);
    FILE* removed = openLogFile(path + ".removed", reason);
    if (log == nullptr || removed == nullptr) _exit(2);
    unlink((path + ".removed").c_str());
    const int lowest = dup(0);
    close(lowest);
    rlimit limit{static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
    if (shareLog(removed) != nullptr) _exit(4);
    SharedLog queued = shareLog(log);
    if (queued == nullptr || queued->fd() != -1) _exit(5);
    writeLogLine(queued, kMorning, "exec error", "lost: no descriptor even now");
    writeLogLine(log, kMorning, "s", "first");
    fclose(log);
    writeLogLine(queued, kMorning, "exec error", "second");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  unlink(path.c_str());
  EXPECT_EQ(lines, (std::vector<std::string>{stamp + "s: first", stamp + "exec error: second"}));
}

// The application's own handling of SIGXFSZ stays as it set it: the
// driver's writes past the limit, on any thread, reach neither its handler
// nor its pending signals nor its mask, and its own write past the limit
// still reaches its handler.
volatile sig_atomic_t applicationSignals = 0;
void countSignal(int) { applicationSignals = applicationSignals + 1; }

TEST(WriteLogLine, WritesPastTheSizeLimitRaiseNoSignalInTheApplication) {
  char pattern[] = "/tmp/kestrune-log-limit-XXXXXX";
  int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string path = pattern;
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct sigaction own {};
    own.sa_handler = countSignal;
    sigemptyset(&own.sa_mask);
    if (sigaction(SIGXFSZ, &own, nullptr) != 0) _exit(2);
    std::string reason;
    FILE* log = openLogFile(path, reason);
    if (log == nullptr) _exit(3);
    SharedLog queued = shareLog(log);
    rlimit tight{};
    if (getrlimit(RLIMIT_FSIZE, &tight) != 0) _exit(4);
    tight.rlim_cur = 100;
    if (setrlimit(RLIMIT_FSIZE, &tight) != 0) _exit(5);
    for (int n = 0; n < 5; ++n) writeLogLine(log, kMorning, "s", std::string(40, 'x'));
    std::thread other([&] {
      for (int n = 0; n < 5; ++n) writeLogLine(queued, kMorning, "smtp error", "y");
    });
    other.join();
    if (applicationSignals != 0) _exit(6);
    sigset_t set;
    sigemptyset(&set);
    if (sigpending(&set) != 0 || sigismember(&set, SIGXFSZ)) _exit(7);
    if (pthread_sigmask(SIG_BLOCK, nullptr, &set) != 0 || sigismember(&set, SIGXFSZ)) _exit(8);
    struct sigaction now {};
    if (sigaction(SIGXFSZ, nullptr, &now) != 0 || now.sa_handler != countSignal) _exit(9);
    if (write(fileno(log), "z", 1) != -1 || errno != EFBIG) _exit(10);
    _exit(applicationSignals == 1 ? 0 : 11);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  unlink(path.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

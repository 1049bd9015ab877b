// Opening a data source's log: only a regular file is taken, and nothing
// else may hold the caller.
#include "odbc/alerts/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What the process writes to its standard error while `body` runs.
template <typename Body>
std::string standardErrorOf(Body body) {
  char pattern[] = "/tmp/kestrune-stderr-XXXXXX";
  const int capture = mkstemp(pattern);
  if (capture < 0) return "<no capture file>";
  fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  dup2(capture, STDERR_FILENO);
  body();
  fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(capture);
  std::ifstream in(pattern, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  unlink(pattern);
  return text.str();
}

class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestrune-log-file-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
};

TEST_F(LogFile, ARegularFileIsCreatedAndAppendedTo) {
  const std::string path = (dir_ / "new.log").string();
  std::string reason = "untouched";
  SharedLog log = openLogFile(path, reason);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(reason, "untouched");
  EXPECT_EQ(fcntl(log->fd(), F_GETFL) & (O_NONBLOCK | O_APPEND | O_ACCMODE), O_APPEND | O_RDWR);
  EXPECT_NE(fcntl(log->fd(), F_GETFD) & FD_CLOEXEC, 0);
  ASSERT_EQ(write(log->fd(), "one\n", 4), 4);
  log = openLogFile(path, reason);
  ASSERT_NE(log, nullptr);
  ASSERT_EQ(write(log->fd(), "two\n", 4), 4);
  log.reset();
  std::ifstream in(path);
  std::ostringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "one\ntwo\n");
}

// A FIFO without a reader would take lines until its buffer is full and then
// hold every statement of the application; a directory or a device is no
// log either. Each is refused at once, with a line on standard error.
TEST_F(LogFile, AnythingButARegularFileIsRefusedWithALineOnStandardError) {
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, dir_.string(), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    std::string reason;
    SharedLog log;
    const std::string said = standardErrorOf([&] { log = openLogFile(path, reason); });
    EXPECT_EQ(log, nullptr);
    EXPECT_EQ(reason, "not a regular file");
    // "2005-03-07 09:05:01 config error: ..." and its line feed.
    ASSERT_GT(said.size(), 20u) << said;
    EXPECT_EQ(said.substr(19), " config error: log is not a regular file: " + path + "\n");
  }
}

TEST_F(LogFile, AFileThatCannotBeOpenedGivesTheReason) {
  const std::string path = (dir_ / "missing" / "x.log").string();
  std::string reason;
  EXPECT_EQ(openLogFile(path, reason), nullptr);
  EXPECT_EQ(reason, "No such file or directory");
}

// The lines of the file at `path`.
std::vector<std::string> linesOf(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A log follows its name: after a rename or a removal the next line goes to
// a file created anew at the name, opened as at first (appending,
// close-on-exec, no access for others), through the same descriptor number.
// Where the name leads to no log (a folder), lines go on to the old file,
// without a word on standard error for each.
TEST_F(LogFile, ALineGoesToTheFileTheNameLeadsToWhenItIsWritten) {
  const std::string path = (dir_ / "follow.log").string();
  std::string reason;
  SharedLog log = openLogFile(path, reason);
  ASSERT_NE(log, nullptr);
  const int number = log->fd();
  writeLogLine(log, 0, "s", "before the rename");
  ASSERT_EQ(rename(path.c_str(), (path + ".1").c_str()), 0);
  writeLogLine(log, 0, "s", "after the rename");
  ASSERT_EQ(unlink(path.c_str()), 0);
  writeLogLine(log, 0, "s", "after the removal");
  EXPECT_EQ(log->fd(), number);
  EXPECT_EQ(fcntl(number, F_GETFL) & (O_NONBLOCK | O_APPEND | O_ACCMODE), O_APPEND | O_RDWR);
  EXPECT_NE(fcntl(number, F_GETFD) & FD_CLOEXEC, 0);
  const mode_t mask = umask(0);
  umask(mask);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640 & ~mask);
  ASSERT_EQ(linesOf(path + ".1").size(), 1u);
  EXPECT_NE(linesOf(path + ".1")[0].find("before the rename"), std::string::npos);
  ASSERT_EQ(linesOf(path).size(), 1u);
  EXPECT_NE(linesOf(path)[0].find("after the removal"), std::string::npos);

  ASSERT_EQ(rename(path.c_str(), (path + ".2").c_str()), 0);
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  const std::string said = standardErrorOf([&] {
    writeLogLine(log, 0, "s", "into a folder's name");
    writeLogLine(log, 0, "s", "again");
  });
  EXPECT_EQ(said, "");
  EXPECT_EQ(linesOf(path + ".2").size(), 3u);
}

// Threads that write while the log is renamed again and again lose no line
// and cut none: each is whole, in one of the files.
TEST_F(LogFile, NoLineIsLostWhileTheLogIsRenamedUnderWritingThreads) {
  const std::string path = (dir_ / "busy.log").string();
  std::string reason;
  SharedLog log = openLogFile(path, reason);
  ASSERT_NE(log, nullptr);
  constexpr int writers = 4;
  constexpr int linesEach = 2000;
  constexpr int renames = 40;
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&log, w] {
      for (int n = 0; n < linesEach; ++n) {
        writeLogLine(log, 0, "w" + std::to_string(w), std::to_string(n));
      }
    });
  }
  for (int r = 1; r <= renames; ++r) {
    rename(path.c_str(), (path + "." + std::to_string(r)).c_str());
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<std::vector<bool>> seen(writers, std::vector<bool>(linesEach, false));
  int total = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    for (const std::string& line : linesOf(entry.path().string())) {
      int w = -1, n = -1;
      char end = 0;
      ASSERT_EQ(sscanf(line.c_str() + 20, "w%d: %d%c", &w, &n, &end), 2) << line;
      ASSERT_TRUE(w >= 0 && w < writers && n >= 0 && n < linesEach) << line;
      EXPECT_FALSE(seen[w][n]) << line;
      seen[w][n] = true;
      ++total;
    }
  }
  EXPECT_EQ(total, writers * linesEach);
}

}  // namespace

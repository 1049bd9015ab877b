// Opening a data source's log: only a regular file is taken, and nothing
// else may hold the caller.
#include "odbc/alerts/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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
  FILE* log = openLogFile(path, reason);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(reason, "untouched");
  EXPECT_EQ(fcntl(fileno(log), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(fileno(log), F_GETFD) & FD_CLOEXEC, 0);
  fputs("one\n", log);  // unbuffered: on disk at once
  fclose(log);
  log = openLogFile(path, reason);
  ASSERT_NE(log, nullptr);
  fputs("two\n", log);
  fclose(log);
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
    FILE* log = nullptr;
    const std::string said = standardErrorOf([&] { log = openLogFile(path, reason); });
    EXPECT_EQ(log, nullptr);
    if (log != nullptr) fclose(log);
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

}  // namespace

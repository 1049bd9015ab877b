/*
 * Test helpers for alert logging: temporary log and output files that remove themselves, one fixed
 * timestamp, a forked runner that leaves no free file descriptors, and descriptor counting.
 * TempLog keeps an open unbuffered stream on its file, while TempPath only reserves a name.
 */
#include "tests/odbc/alerts/alert_test_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

TempLog::TempLog() {
  char pattern[] = "/tmp/kestrune-alert-log-XXXXXX";
  int fd = ::mkstemp(pattern);
  // If mkstemp fails, path_ stays empty, so lines() reads nothing and the destructor unlinks
  // nothing.
  if (fd < 0) return;
  ::close(fd);
  path_ = pattern;
  stream_ = std::fopen(path_.c_str(), "a+");
  // Unbuffered, so each write reaches the file at once and lines() can read it back.
  if (stream_ != nullptr) std::setvbuf(stream_, nullptr, _IONBF, 0);
}

TempLog::~TempLog() {
  if (stream_ != nullptr) std::fclose(stream_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

// The caller takes over the stream and must close it; the destructor still removes the file.
FILE* TempLog::release() {
  FILE* stream = stream_;
  stream_ = nullptr;
  return stream;
}

std::vector<std::string> TempLog::lines() const {
  std::vector<std::string> found;
  std::ifstream in(path_, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) found.push_back(line);
  return found;
}

time_t fixedAlertTime() {
  // Computed once per process; tm_isdst of -1 lets mktime decide on daylight saving.
  static const time_t fixed = [] {
    std::tm local{};
    local.tm_year = 2005 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 7;
    local.tm_hour = 9;
    local.tm_min = 5;
    local.tm_sec = 1;
    local.tm_isdst = -1;
    return std::mktime(&local);
  }();
  return fixed;
}

bool runWithoutSpareDescriptors(const std::function<void()>& body) {
  // Flushing before fork stops buffered output from being written twice.
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    // The lowest free number is the first that would be handed out; a
    // limit there refuses every new descriptor.
    int lowest = ::dup(0);
    ::close(lowest);
    rlimit limit{static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)};
    // Exit code 2 marks a setup failure; the parent returns true only for exit code 0.
    if (lowest < 0 || ::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
    body();
    ::_exit(0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TempPath::TempPath() {
  char pattern[] = "/tmp/kestrune-alert-out-XXXXXX";
  int fd = ::mkstemp(pattern);
  if (fd < 0) return;
  ::close(fd);
  ::unlink(pattern);
  path_ = pattern;
}

TempPath::~TempPath() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::string TempPath::content() const {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool isOpenDescriptor(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int openDescriptorCount() {
  int count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc/self/fd", error), end;
       !error && entry != end; entry.increment(error)) {
    ++count;
  }
  // A failed listing yields INT_MAX rather than a small count.
  if (error) return INT_MAX;
  return count - 1;  // the listing's own descriptor
}

#include "odbc/alerts/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

namespace {

// The descriptor of the log at `path`, or -1 with `reason`; `nonRegular`
// tells whether the path named something other than a regular file.
int openLogDescriptor(const std::string& path, std::string& reason, bool& nonRegular) {
  nonRegular = false;
  const int fd = ::open(path.c_str(),
                        O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0640);
  if (fd < 0 && errno != EISDIR) {
    reason = strerror(errno);
    return -1;
  }
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) ::close(fd);
    reason = "not a regular file";
    nonRegular = true;
    return -1;
  }
  // Writes to a regular file never wait for a reader; the flag only
  // guarded the open.
  ::fcntl(fd, F_SETFL, O_APPEND);
  return fd;
}

}  // namespace

SharedLog openLogFile(const std::string& path, std::string& reason) {
  bool nonRegular = false;
  const int fd = openLogDescriptor(path, reason, nonRegular);
  if (nonRegular) {
    writeLogLine(STDERR_FILENO, std::time(nullptr), "config error",
                 "log is not a regular file: " + path);
  }
  if (fd < 0) return nullptr;
  noteLogFragment(fd);
  try {
    return std::make_shared<const LogDescriptor>(fd, path);
  } catch (const std::bad_alloc&) {
    ::close(fd);
    reason = strerror(ENOMEM);
    return nullptr;
  }
}

bool namesOpenFile(const std::string& path, int fd) {
  struct stat named {};
  struct stat open {};
  return ::stat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

bool reopenLogInto(const std::string& path, int fd) {
  std::string reason;
  bool nonRegular = false;
  const int fresh = openLogDescriptor(path, reason, nonRegular);
  if (fresh < 0) return false;
  // dup3 swaps the file behind `fd` in one step: a write under way on
  // another thread finishes on the old file, and the next starts on the new.
  const bool moved = ::dup3(fresh, fd, O_CLOEXEC) == fd;
  ::close(fresh);
  return moved;
}

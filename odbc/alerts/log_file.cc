#include "odbc/alerts/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "odbc/alerts/log_line.h"

FILE* openLogFile(const std::string& path, std::string& reason) {
  const int fd = ::open(path.c_str(),
                        O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0640);
  if (fd < 0 && errno != EISDIR) {
    reason = strerror(errno);
    return nullptr;
  }
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) ::close(fd);
    reason = "not a regular file";
    writeLogLine(STDERR_FILENO, std::time(nullptr), "config error",
                 "log is not a regular file: " + path);
    return nullptr;
  }
  // Writes to a regular file never wait for a reader; the flag only
  // guarded the open.
  ::fcntl(fd, F_SETFL, O_APPEND);
  noteLogFragment(fd);
  FILE* log = ::fdopen(fd, "a+");
  if (log == nullptr) {
    reason = strerror(errno);
    ::close(fd);
    return nullptr;
  }
  setvbuf(log, nullptr, _IONBF, 0);
  return log;
}

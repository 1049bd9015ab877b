#include "odbc/alerts/log_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr size_t kStampSize = 256;

bool needsEscape(unsigned char byte) {
  return byte == 0 || byte == '\r' || byte == '\n' || byte == 127;
}

// Writes all of `line` to `fd`. On a regular file opened for appending, one
// write(2) places the whole line at the end; a short write (a full disk, a
// signal) can only be completed by further writes.
void writeWhole(int fd, const std::string& line) {
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    left -= static_cast<size_t>(written);
  }
}

}  // namespace

std::string escapeLogText(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (!needsEscape(byte)) {
      escaped += c;
      continue;
    }
    escaped += "\\x";
    escaped += kHexDigits[byte >> 4];
    escaped += kHexDigits[byte & 0x0F];
  }
  return escaped;
}

void writeLogLine(int fd, time_t time, const std::string& who,
                  const std::string& text) {
  if (fd < 0) return;
  char stamp[kStampSize] = {};
  struct tm local = {};
  // localtime_r: the delivery thread and application threads log at once.
  if (localtime_r(&time, &local) != nullptr) {
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  }
  const int savedErrno = errno;
  try {
    const std::string escaped = escapeLogText(text);
    // Name and text end at a NUL byte, as C strings would.
    std::string line = stamp;
    line += ' ';
    line += who.c_str();
    line += ": ";
    line += escaped;
    line += '\n';
    writeWhole(fd, line);
  } catch (const std::bad_alloc&) {
    // Out of memory: the line is dropped; a logger has nobody to tell.
  }
  errno = savedErrno;
}

void writeLogLine(FILE* file, time_t time, const std::string& who,
                  const std::string& text) {
  if (file == nullptr) return;
  // Bytes the stream still holds belong before this line.
  std::fflush(file);
  writeLogLine(::fileno(file), time, who, text);
}

LogDescriptor::~LogDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

SharedLog shareLog(FILE* file) {
  if (file == nullptr) return nullptr;
  const int fd = ::fcntl(::fileno(file), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  LogDescriptor* descriptor = new (std::nothrow) LogDescriptor(fd);
  if (descriptor == nullptr) {
    ::close(fd);
    return nullptr;
  }
  try {
    return SharedLog(descriptor);
  } catch (const std::bad_alloc&) {
    return nullptr;  // the shared_ptr deleted the descriptor
  }
}

void writeLogLine(const SharedLog& log, time_t time, const std::string& who,
                  const std::string& text) {
  if (log != nullptr) writeLogLine(log->fd(), time, who, text);
}

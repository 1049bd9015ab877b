#include "odbc/alerts/log_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "odbc/platform/signal_hold.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr size_t kStampSize = 256;

bool needsEscape(unsigned char byte) {
  return byte == 0 || byte == '\r' || byte == '\n' || byte == 127;
}

// Writes all of `text` to `fd`. On a regular file opened for appending, one
// write(2) places it whole at the end; a short write (a full disk, a
// signal) can only be completed by further writes. False when it stopped
// short.
bool writeWhole(int fd, const char* data, size_t left) {
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    left -= static_cast<size_t>(written);
  }
  return true;
}

// Log files whose last line was cut short, by device and inode, so that
// every descriptor of this process that writes to one knows it. Whether a
// file ends in a fragment is only looked at for these: looking at every
// write would race with the writes of other processes, whose lines grow
// the file a page at a time, and see fragments that are none.
struct FileId {
  dev_t device;
  ino_t inode;
  bool operator==(const FileId&) const = default;
};

std::mutex cutFilesLock;
std::vector<FileId> cutFiles;  // guarded by cutFilesLock
// Whether cutFiles holds anything: the usual write looks no further.
std::atomic<bool> anyCutFile{false};

bool regularFileId(int fd, FileId& id) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  id = {info.st_dev, info.st_ino};
  return true;
}

bool isCut(const FileId& id) {
  std::lock_guard<std::mutex> guard(cutFilesLock);
  return std::find(cutFiles.begin(), cutFiles.end(), id) != cutFiles.end();
}

void markCut(const FileId& id, bool cut) {
  try {
    std::lock_guard<std::mutex> guard(cutFilesLock);
    auto found = std::find(cutFiles.begin(), cutFiles.end(), id);
    if (cut && found == cutFiles.end()) cutFiles.push_back(id);
    if (!cut && found != cutFiles.end()) cutFiles.erase(found);
    anyCutFile = !cutFiles.empty();
  } catch (const std::bad_alloc&) {
    // Without memory to note it, the next line may follow the fragment.
  }
}

// True when the file behind `fd` is not empty and its last byte is not a
// line feed.
bool endsInFragment(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_size == 0) return false;
  char last = '\n';
  return ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n';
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

std::string formatLogLine(time_t time, const std::string& who,
                          const std::string& text) {
  char stamp[kStampSize] = {};
  struct tm local = {};
  // localtime_r: the delivery thread and application threads log at once.
  if (localtime_r(&time, &local) != nullptr) {
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  }
  const std::string escaped = escapeLogText(text);
  // Name and text end at a NUL byte, as C strings would.
  std::string line = stamp;
  line += ' ';
  line += who.c_str();
  line += ": ";
  line += escaped;
  line += '\n';
  return line;
}

void appendLogText(int fd, const std::string& lines) {
  if (fd < 0 || lines.empty()) return;
  const int savedErrno = errno;
  // A write that meets the process's file size limit raises SIGXFSZ, which
  // would end the application: the line is cut instead (EFBIG).
  SignalHold hold(SIGXFSZ);
  FileId id{};
  const bool known = regularFileId(fd, id);
  bool written = false;
  if (known && anyCutFile && isCut(id)) {
    // A line cut short before left the file without its line feed; the
    // next line must not be glued to that fragment. The line feed goes in
    // the same write as the line, so no other line can come between.
    if (endsInFragment(fd)) {
      try {
        const std::string afterFragment = "\n" + lines;
        written = writeWhole(fd, afterFragment.data(), afterFragment.size());
      } catch (const std::bad_alloc&) {
        written = writeWhole(fd, "\n", 1) && writeWhole(fd, lines.data(), lines.size());
      }
    } else {
      written = writeWhole(fd, lines.data(), lines.size());
    }
    if (written) markCut(id, false);
  } else {
    written = writeWhole(fd, lines.data(), lines.size());
  }
  if (!written && known) markCut(id, true);
  errno = savedErrno;
}

void noteLogFragment(int fd) {
  FileId id{};
  if (regularFileId(fd, id) && endsInFragment(fd)) markCut(id, true);
}

void writeLogLine(int fd, time_t time, const std::string& who,
                  const std::string& text) {
  if (fd < 0) return;
  const int savedErrno = errno;
  try {
    appendLogText(fd, formatLogLine(time, who, text));
  } catch (const std::bad_alloc&) {
    // Out of memory: the line is dropped; a logger has nobody to tell.
  }
  errno = savedErrno;
}

void writeLogLine(FILE* file, time_t time, const std::string& who,
                  const std::string& text) {
  if (file == nullptr) return;
  {
    // Bytes the stream still holds belong before this line.
    SignalHold hold(SIGXFSZ);
    std::fflush(file);
  }
  writeLogLine(::fileno(file), time, who, text);
}

LogDescriptor::~LogDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

void LogDescriptor::append(const std::string& lines) const {
  if (fd_ >= 0) {
    appendLogText(fd_, lines);
    return;
  }
  if (path_.empty()) return;
  const int savedErrno = errno;
  // Not created when it has gone: a failure line brings no log back. Not
  // blocking, so that something else put in its place cannot hold the
  // delivery; only a regular file takes the lines.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd >= 0) {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) appendLogText(fd, lines);
    ::close(fd);
  }
  errno = savedErrno;
}

namespace {

// A share that reaches the log of `fd` by its path, for a process that has
// no descriptor left to duplicate it; null when the path cannot be had (the
// file was removed, or memory ran out).
SharedLog shareByPath(int fd) {
  try {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::string path(4096, '\0');
    const ssize_t length = ::readlink(link, path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return nullptr;
    path.resize(static_cast<std::size_t>(length));
    if (path.front() != '/') return nullptr;  // not a file's path
    const std::string removed = " (deleted)";
    if (path.size() > removed.size() &&
        path.compare(path.size() - removed.size(), removed.size(), removed) == 0) {
      return nullptr;
    }
    return std::make_shared<const LogDescriptor>(std::move(path));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

SharedLog shareLog(FILE* file) {
  if (file == nullptr) return nullptr;
  const int fd = ::fcntl(::fileno(file), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    const int savedErrno = errno;
    SharedLog byPath;
    if (errno == EMFILE || errno == ENFILE) byPath = shareByPath(::fileno(file));
    errno = savedErrno;
    return byPath;
  }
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
  if (log == nullptr) return;
  const int savedErrno = errno;
  try {
    log->append(formatLogLine(time, who, text));
  } catch (const std::bad_alloc&) {
    // Out of memory: the line is dropped; a logger has nobody to tell.
  }
  errno = savedErrno;
}

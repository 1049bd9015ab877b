// Lines of a data source's log file: one event per line, stamped with its
// local time.
#ifndef KESTRUNE_ODBC_ALERTS_LOG_LINE_H_
#define KESTRUNE_ODBC_ALERTS_LOG_LINE_H_

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <utility>

// Writes one line "<time> <who>: <escaped text>\n" to `file`: the time as
// local time in the form 2005-03-07 09:05:01, `who` up to its first NUL
// byte, `text` whole through escapeLogText. A
// null `file` writes nothing. The line goes to the stream's descriptor in a
// single write(2), whatever its length, so that on a log opened for
// appending the lines of several threads and processes never interleave;
// anything the stream still buffered is flushed first. Write failures are
// not detected. When memory runs out the line is dropped. A write that meets
// the process's file size limit cuts the line and raises no SIGXFSZ in the
// caller's process (see SignalHold), on whatever thread it runs.
void writeLogLine(FILE* file, time_t time, const std::string& who,
                  const std::string& text);

// As above, on the descriptor `fd` of a log; a negative `fd` writes nothing.
// After a line to the same file was cut short (a full disk, a size limit),
// through any descriptor of this process, or when noteLogFragment found the
// file so, the next line goes out after a line feed while the file still
// ends in the fragment, so that every line written whole stands on a line
// of its own.
void writeLogLine(int fd, time_t time, const std::string& who,
                  const std::string& text);

// The line that writeLogLine writes, line feed included. Throws
// std::bad_alloc when memory runs out.
std::string formatLogLine(time_t time, const std::string& who,
                          const std::string& text);

// Appends `lines`, whole lines made by formatLogLine, to the log `fd` as
// writeLogLine appends one, in one write(2) where the file takes it.
void appendLogText(int fd, const std::string& lines);

// Notes the log `fd`, just opened, as cut short when its last byte is not
// a line feed (an earlier process's line was), so that the next line of
// this process starts a line of its own.
void noteLogFragment(int fd);

// A descriptor of a log file that several owners share: the alerts that a
// connection queues write their failure lines through one descriptor of its
// log, however many of them wait, and after the connection has closed its
// own stream. Closed when the last owner lets go. Where the process had no
// descriptor to spare for it, it holds the file's path instead, and each
// write opens the file for its own lines.
class LogDescriptor {
 public:
  // Takes over `fd`.
  explicit LogDescriptor(int fd) : fd_(fd) {}
  // Reaches the log by its absolute `path`.
  explicit LogDescriptor(std::string path) : fd_(-1), path_(std::move(path)) {}
  ~LogDescriptor();
  LogDescriptor(const LogDescriptor&) = delete;
  LogDescriptor& operator=(const LogDescriptor&) = delete;

  // The descriptor; -1 for a log reached by its path.
  int fd() const { return fd_; }

  // Appends `lines`, whole lines made by formatLogLine, as appendLogText
  // does. By the path, the file is opened for this write alone, not created
  // when it has gone, and written only when it is a regular file; when it
  // cannot be opened (no descriptor is left even now) the lines are lost.
  // Keeps errno.
  void append(const std::string& lines) const;

 private:
  int fd_;
  std::string path_;
};

using SharedLog = std::shared_ptr<const LogDescriptor>;

// A new share of a descriptor of its own on the log stream `file` (not
// inherited by the commands that alerts start). When the process has no
// descriptor left to duplicate it, a share that reaches the file by its
// path. Null when `file` is null, or memory is left for neither, or the
// file's path cannot be had (it was removed).
SharedLog shareLog(FILE* file);

// As writeLogLine on the share's descriptor; a null `log` writes nothing.
void writeLogLine(const SharedLog& log, time_t time, const std::string& who,
                  const std::string& text);

// `text` with NUL, CR, LF and DEL written as \x00, \x0D, \x0A and \x7F, so
// that one event can never make two physical lines, nor lose what follows
// a NUL. Every other byte, a backslash
// included, is copied unchanged, so the escape is not reversible.
std::string escapeLogText(const std::string& text);

#endif  // KESTRUNE_ODBC_ALERTS_LOG_LINE_H_

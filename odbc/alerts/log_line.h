// Lines of a data source's log file: one event per line, stamped with its
// local time.
#ifndef KESTRUNE_ODBC_ALERTS_LOG_LINE_H_
#define KESTRUNE_ODBC_ALERTS_LOG_LINE_H_

#include <sys/types.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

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

// A descriptor of a data source's log that several owners share: the
// connection writes its lines through it, and the alerts it queues write
// their failure lines through it, however many of them wait, and after the
// connection has let go. Closed when the last owner lets go.
//
// A log opened by its name follows that name, so that a rotation loses no
// line: before each line, fd() sees whether the name still leads to the
// open file; when the log was renamed or removed, the name is opened again
// (created as at connect) into the same descriptor number, so a line that
// another thread writes meanwhile goes whole to the old file or the new.
// When the name cannot be opened, lines go on to the old file.
class LogDescriptor {
 public:
  // Takes over `fd`, which follows no name.
  explicit LogDescriptor(int fd) : fd_(fd) {}
  // Takes over `fd`, the log just opened at `path`, and follows `path`.
  LogDescriptor(int fd, std::string path);
  ~LogDescriptor();
  LogDescriptor(const LogDescriptor&) = delete;
  LogDescriptor& operator=(const LogDescriptor&) = delete;

  // The descriptor to write the next line to, on the file that the name
  // leads to now.
  int fd() const;

 private:
  // Notes the device and inode of the file open at fd_.
  void noteOpenFile() const;

  const int fd_;
  const std::string path_;  // empty: no name to follow
  // The file open at fd_, so that the look before a line costs one stat of
  // the name; written under reopenLock_. While fd_ holds the file open, no
  // other file can get its inode.
  mutable std::atomic<dev_t> device_{0};
  mutable std::atomic<ino_t> inode_{0};
  // Taken only to open the name again; nothing is taken under it.
  mutable std::mutex reopenLock_;
};

using SharedLog = std::shared_ptr<const LogDescriptor>;

// A new share of a descriptor of its own on the log stream `file` (not
// inherited by the commands that alerts start), which follows no name; null
// when `file` is null or no descriptor or memory is left.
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

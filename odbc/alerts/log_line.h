// Lines of a data source's log file: one event per line, stamped with its
// local time.
#ifndef KESTRUNE_ODBC_ALERTS_LOG_LINE_H_
#define KESTRUNE_ODBC_ALERTS_LOG_LINE_H_

#include <cstdio>
#include <ctime>
#include <string>

// Writes one line "<time> <who>: <escaped text>\n" to `file`: the time as
// local time in the form 2005-03-07 09:05:01, `who` and `text` each up to
// its first NUL byte, `who` as it stands, `text` through escapeLogText. A
// null `file` writes nothing. The line goes to the stream's descriptor in a
// single write(2), whatever its length, so that on a log opened for
// appending the lines of several threads and processes never interleave;
// anything the stream still buffered is flushed first. Write failures are
// not detected. When memory runs out the line is dropped.
void writeLogLine(FILE* file, time_t time, const std::string& who,
                  const std::string& text);

// As above, on the descriptor `fd` of a log; a negative `fd` writes nothing.
void writeLogLine(int fd, time_t time, const std::string& who,
                  const std::string& text);

// `text` with CR, LF and DEL written as \x0D, \x0A and \x7F, so that one
// event can never make two physical lines. Every other byte, a backslash
// included, is copied unchanged, so the escape is not reversible.
std::string escapeLogText(const std::string& text);

#endif  // KESTRUNE_ODBC_ALERTS_LOG_LINE_H_

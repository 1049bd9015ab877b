// Lines of a data source's log file: one event per line, stamped with its
// local time.
#ifndef KESTRUNE_ODBC_ALERTS_LOG_LINE_H_
#define KESTRUNE_ODBC_ALERTS_LOG_LINE_H_

#include <cstdio>
#include <ctime>
#include <string>

// Writes one line "<time> <who>: <escaped text>\n" to `file`: the time as
// local time in the form 2005-03-07 09:05:01, `who` as it stands, `text`
// through escapeLogText and up to its first NUL byte. A null `file` writes
// nothing. Write failures are not detected. Flushes nothing: the connections'
// log streams are unbuffered, and a stream opened by the delivery thread is
// flushed when it is closed. When memory runs out the line is dropped.
void writeLogLine(FILE* file, time_t time, const std::string& who,
                  const std::string& text);

// `text` with CR, LF and DEL written as \x0D, \x0A and \x7F, so that one
// event can never make two physical lines. Every other byte, a backslash
// included, is copied unchanged, so the escape is not reversible.
std::string escapeLogText(const std::string& text);

#endif  // KESTRUNE_ODBC_ALERTS_LOG_LINE_H_

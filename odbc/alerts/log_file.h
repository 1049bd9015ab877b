// Opening a data source's log file, and opening it again when its name has
// moved on to another file.
#ifndef KESTRUNE_ODBC_ALERTS_LOG_FILE_H_
#define KESTRUNE_ODBC_ALERTS_LOG_FILE_H_

#include <string>

#include "odbc/alerts/log_line.h"

// Opens the log at `path` for appending and reading, close-on-exec (the
// alert commands must not inherit it), creating it when missing without
// access for others (0640 less the umask: its lines hold the literal values
// of statements). The log follows `path` from then on (see LogDescriptor).
// Only a regular file is a log: the path is opened without blocking, so
// that a FIFO without a reader or a device cannot hold the caller, and
// anything else is closed again and refused with a line "config error: log
// is not a regular file: <path>" on standard error, since a write to it
// could block every statement for ever. Null when refused or not opened,
// with `reason` saying why (the error's text, or "not a regular file");
// `reason` is left alone on success.
SharedLog openLogFile(const std::string& path, std::string& reason);

// Whether `path` leads to the file open at `fd`; false when it leads
// nowhere.
bool namesOpenFile(const std::string& path, int fd);

// Opens `path` as openLogFile does, without a word on standard error, into
// the descriptor number `fd` (which then leads to the new file, with the
// same flags). False when `path` cannot be opened as a log; `fd` then stays
// on its file.
bool reopenLogInto(const std::string& path, int fd);

#endif  // KESTRUNE_ODBC_ALERTS_LOG_FILE_H_

// Opening a data source's log file.
#ifndef KESTRUNE_ODBC_ALERTS_LOG_FILE_H_
#define KESTRUNE_ODBC_ALERTS_LOG_FILE_H_

#include <cstdio>
#include <string>

// Opens the log at `path` for appending and reading, unbuffered and
// close-on-exec (the alert commands must not inherit it), creating it when
// missing without access for others (0640 less the umask: its lines hold
// the literal values of statements). Only a regular file is a log: the path
// is opened without blocking, so that a FIFO without a reader or a device
// cannot hold the caller, and anything else is closed again and refused
// with a line "config error: log is not a regular file: <path>" on standard
// error, since a write to it could block every statement for ever. Null
// when refused or not opened, with `reason` saying why (the error's text,
// or "not a regular file"); `reason` is left
// alone on success.
FILE* openLogFile(const std::string& path, std::string& reason);

#endif  // KESTRUNE_ODBC_ALERTS_LOG_FILE_H_

// Delivery of an alert to the data source's alert command.
#ifndef KESTRUNE_ODBC_ALERTS_EXEC_ALERT_H_
#define KESTRUNE_ODBC_ALERTS_EXEC_ALERT_H_

#include <string>

// Runs `command` through /bin/sh and writes "<subject>\n<message>" (each up to
// its first NUL, no final line break) to its standard input, then waits for
// it to end. The alert text reaches the command only through that input,
// never through its command line. True once the command was started, whatever
// it then does: a program the shell cannot find, an error status, or a
// command that stops reading early all count as delivered, and `err` is left
// alone. False when no command could be started, with `err` set to
// "<command>: <system message>". A command that stops reading never raises
// SIGPIPE in the caller's process.
bool runExecAlert(const std::string& command, const std::string& subject,
                  const std::string& message, std::string& err);

#endif  // KESTRUNE_ODBC_ALERTS_EXEC_ALERT_H_

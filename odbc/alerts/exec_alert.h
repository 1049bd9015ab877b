// Delivery of an alert to the data source's alert command.
#ifndef KESTRUNE_ODBC_ALERTS_EXEC_ALERT_H_
#define KESTRUNE_ODBC_ALERTS_EXEC_ALERT_H_

#include <string>

#include "odbc/alerts/cancellation.h"

// Runs `command` through /bin/sh and writes "<subject>\n<message>" (each up to
// its first NUL, no final line break) to its standard input, then waits for
// it to end. The alert text reaches the command only through that input,
// never through its command line. True once the command was started, whatever
// it then does: a program the shell cannot find, an error status, or a
// command that stops reading early all count as delivered, and `err` is left
// alone. False when no command could be started, with `err` set to
// "<command>: <system message>". A command that stops reading never raises
// SIGPIPE in the caller's process. The command runs in a process group of
// its own, with no descriptor of the caller's but its input pipe and the
// standard output and error it inherits, with every signal unblocked and at
// its default action whatever the caller's thread and process set. It is
// never a child of the caller's process, so the application's wait() and
// waitpid(-1) never see it, nor does its end raise SIGCHLD there. While the
// command runs, the caller's process has one child of the driver's, its
// launcher, which only waits with __WALL or __WCLONE see; the launcher is a
// copy of the caller's process (its memory shared copy-on-write), so each
// start costs about what a fork() of the application costs.
bool runExecAlert(const std::string& command, const std::string& subject,
                  const std::string& message, std::string& err);

// As above, but when `cancel` fires while the command is fed or runs, the
// command is ended (SIGTERM to its process group, SIGKILL half a second
// later if it still runs) and reaped, so that no process of it is left to
// wait for; the result is then true with `endedEarly` set, unless the
// command had not started (false, as above).
bool runExecAlert(const std::string& command, const std::string& subject,
                  const std::string& message, std::string& err,
                  const Cancellation& cancel, bool& endedEarly);

#endif  // KESTRUNE_ODBC_ALERTS_EXEC_ALERT_H_

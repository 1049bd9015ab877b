// Routing of one alert raised on a connection: its log line, then mail and
// command, inline or through the delivery thread. The connection hands over
// its settings and its log as they stand; nothing here knows the connection.
#ifndef KESTRUNE_ODBC_ALERTS_ALERT_H_
#define KESTRUNE_ODBC_ALERTS_ALERT_H_

#include <string>

#include "odbc/alerts/log_line.h"

// A data source's delivery settings, read where the connection keeps them
// for the length of one call. Mail is configured when smtp, mailFrom and
// mailTo are all non-empty; the command when exec is non-empty.
struct AlertSettings {
  const std::string& smtp;  // server text: host, or host ":" port
  const std::string& mailFrom;
  const std::string& mailTo;
  const std::string& exec;
  bool threadedDelivery;  // true: queue for the delivery thread
};

// Writes the alert's log line to `log` (null: nowhere), then, unless
// `logOnly`, mails it and runs the alert command as `settings` configure,
// inline ("smtp alert error" and "exec alert error" lines on failure) or as
// a job for the delivery thread, which shares `log` for its failure lines:
// a burst of alerts costs the application no descriptors, and the lines
// still reach the log after the connection has let it go.
// Never throws: an alert that runs out of memory keeps its log line and
// loses its delivery.
void routeAlert(const AlertSettings& settings, const SharedLog& log,
                const std::string& subject, const std::string& message,
                bool logOnly);

#endif  // KESTRUNE_ODBC_ALERTS_ALERT_H_

// Routing of one alert raised on a connection: its log line, then mail and
// command, inline or through the delivery thread. The connection hands over
// its settings and its log as they stand; nothing here knows the connection.
#ifndef KESTRUNE_ODBC_ALERTS_ALERT_H_
#define KESTRUNE_ODBC_ALERTS_ALERT_H_

#include <cstdio>
#include <mutex>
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

// The descriptor of a connection's log that its queued alerts share, so that
// a burst of alerts costs the application no descriptors and the delivery
// can log failures after the connection has closed its log. Made at the
// first queued alert; threads may raise alerts on one connection at once.
class AlertLogShare {
 public:
  AlertLogShare() = default;
  AlertLogShare(const AlertLogShare&) = delete;
  AlertLogShare& operator=(const AlertLogShare&) = delete;

  // The share of `log`, made now when there is none yet (see shareLog); one
  // by the log's path is not kept, so that the next call tries again for a
  // descriptor. Null when `log` is null or shareLog gives none.
  SharedLog of(FILE* log);
  // Drops the share: called whenever the log stream it was made from is
  // closed. Jobs already queued keep theirs.
  void reset();

 private:
  std::mutex lock_;
  SharedLog log_;
};

// Writes the alert's log line to `log` (null: nowhere), then, unless
// `logOnly`, mails it and runs the alert command as `settings` configure,
// inline ("smtp alert error" and "exec alert error" lines on failure) or as
// a job for the delivery thread whose failure lines go through `share`.
// Never throws: an alert that runs out of memory keeps its log line and
// loses its delivery.
void routeAlert(const AlertSettings& settings, FILE* log, AlertLogShare& share,
                const std::string& subject, const std::string& message,
                bool logOnly);

#endif  // KESTRUNE_ODBC_ALERTS_ALERT_H_

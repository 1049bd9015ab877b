// Routing of one alert raised on a connection: its log line, then mail and
// command, inline or through the delivery thread.
#include <cstdio>
#include <ctime>
#include <exception>
#include <mutex>
#include <new>
#include <utility>

#include "odbc/alerts/alert_queue.h"
#include "odbc/alerts/exec_alert.h"
#include "odbc/alerts/log_line.h"
#include "odbc/alerts/smtp_client.h"
#include "odbc/virtual_conn.h"

void VirtualConn::alert(const std::string& subject, const std::string& message,
                        bool logOnly) {
  const time_t now = std::time(nullptr);
  // The log line comes first and always: it is the alert's record even when
  // every delivery fails.
  writeLogLine(log, now, subject, message);
  if (logOnly) return;
  const bool mailConfigured =
      !smtp.empty() && !mailFrom.empty() && !mailTo.empty();
  const bool execConfigured = !exec.empty();
  if (!mailConfigured && !execConfigured) return;

  if (threadedDelivery) {
    // The jobs of this connection share one descriptor of its log, made at
    // its first queued alert, so that a burst of alerts costs the
    // application no descriptors, and the delivery can log failures after
    // the connection has closed its log.
    SharedLog sharedLog;
    if (log != nullptr) {
      std::lock_guard<std::mutex> guard(jobLogLock);
      if (jobLog == nullptr) jobLog = shareLog(log);
      sharedLog = jobLog;
    }
    AlertJob* job = nullptr;
    try {
      job = new (std::nothrow) AlertJob(smtp, mailFrom, mailTo, exec, subject,
                                        message, std::move(sharedLog), now);
    } catch (const std::bad_alloc&) {
      job = nullptr;
    }
    // Out of memory: the alert keeps its log line and nothing else.
    if (job == nullptr) return;
    queueAlert(job);
    return;
  }

  // Inline: the application's call waits for the mail and the command.
  try {
    std::string err;
    if (mailConfigured &&
        !sendAlertMail(smtp, mailFrom, mailTo, subject, message, err)) {
      writeLogLine(log, now, "smtp alert error", err);
    }
    if (execConfigured && !runExecAlert(exec, subject, message, err)) {
      writeLogLine(log, now, "exec alert error", err);
    }
  } catch (const std::exception&) {
    // Out of memory part-way: the rest of the delivery is dropped; the
    // alert's line is in the log, and no exception may leave the driver.
  }
}

#include "odbc/alerts/alert.h"

#include <ctime>
#include <exception>
#include <new>
#include <utility>

#include "odbc/alerts/alert_queue.h"
#include "odbc/alerts/exec_alert.h"
#include "odbc/alerts/smtp_client.h"

SharedLog AlertLogShare::of(FILE* log) {
  if (log == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(lock_);
  if (log_ != nullptr) return log_;
  SharedLog made = shareLog(log);
  // A share by the log's path is the job's alone: the next alert tries
  // again for a descriptor, which may be free by then.
  if (made != nullptr && made->fd() >= 0) log_ = made;
  return made;
}

void AlertLogShare::reset() {
  std::lock_guard<std::mutex> guard(lock_);
  log_.reset();
}

void routeAlert(const AlertSettings& settings, FILE* log, AlertLogShare& share,
                const std::string& subject, const std::string& message,
                bool logOnly) {
  const time_t now = std::time(nullptr);
  // The log line comes first and always: it is the alert's record even when
  // every delivery fails.
  writeLogLine(log, now, subject, message);
  if (logOnly) return;
  const bool mailConfigured = !settings.smtp.empty() &&
                              !settings.mailFrom.empty() &&
                              !settings.mailTo.empty();
  const bool execConfigured = !settings.exec.empty();
  if (!mailConfigured && !execConfigured) return;

  if (settings.threadedDelivery) {
    SharedLog sharedLog = share.of(log);
    AlertJob* job = nullptr;
    try {
      job = new (std::nothrow)
          AlertJob(settings.smtp, settings.mailFrom, settings.mailTo,
                   settings.exec, subject, message, std::move(sharedLog), now);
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
        !sendAlertMail(settings.smtp, settings.mailFrom, settings.mailTo,
                       subject, message, err)) {
      writeLogLine(log, now, "smtp alert error", err);
    }
    if (execConfigured && !runExecAlert(settings.exec, subject, message, err)) {
      writeLogLine(log, now, "exec alert error", err);
    }
  } catch (const std::exception&) {
    // Out of memory part-way: the rest of the delivery is dropped; the
    // alert's line is in the log, and no exception may leave the driver.
  }
}

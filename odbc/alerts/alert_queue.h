// The process-wide alert queue and the one thread that delivers its jobs:
// mail first, then the alert command, one job at a time in queue order.
//
// Locks: environmentMutex guards the start and the stop of the thread; the
// queue has a lock of its own, always taken after environmentMutex when both
// are held (only the stop does that). The thread holds no lock while it
// delivers.
#ifndef KESTRUNE_ODBC_ALERTS_ALERT_QUEUE_H_
#define KESTRUNE_ODBC_ALERTS_ALERT_QUEUE_H_

#include <cstddef>
#include <ctime>
#include <string>

#include "odbc/alerts/log_line.h"
#include "odbc/platform/locks.h"

// One queued alert: copies of the connection's delivery settings taken when
// the alert was raised, so that the connection may go away meanwhile. The
// settings are copied whether or not they configure anything; the delivery
// tests them again.
struct AlertJob {
  // Copies every argument. Throws std::bad_alloc when a copy cannot be made.
  AlertJob(const std::string& smtp, const std::string& mailFrom,
           const std::string& mailTo, const std::string& exec,
           const std::string& subject, const std::string& message,
           SharedLog log, time_t time);
  ~AlertJob();

  // The memory the job holds, as the queue's bound counts it.
  std::size_t footprint() const;

  std::string mailFrom;
  std::string mailTo;
  std::string smtp;  // server text: host, or host ":" port
  std::string exec;
  std::string subject;
  std::string message;
  SharedLog log;  // the connection's log, shared by its jobs; null for none
  time_t time;    // when the alert was raised; failure lines carry it
};

// The most memory that queued jobs may hold together: generous, so that a
// burst is delivered whole, but bounded, so that a stalled mail server
// cannot make the queue eat the application's memory.
constexpr std::size_t alertQueueLimit = 64 * 1024 * 1024;

// Takes over `job` and appends it to the queue, starting the delivery thread
// first when none runs; returns without waiting for the delivery. A job that
// would take the queue past alertQueueLimit is not queued: its mail and its
// command (those configured) are each reported at once by a line "smtp
// error" or "exec error" in its log, and it is deleted. When the thread
// cannot be started or the queue cannot grow, the job is delivered on the
// calling thread instead, so that no alert is lost. Takes environmentMutex
// and then the queue's lock, never both at once. The caller holds neither,
// and its connection keeps an environment alive, so no stop runs meanwhile.
void queueAlert(AlertJob* job) KESTRUNE_EXCLUDES(environmentMutex);

// Delivers one job: mails it when smtp, mailFrom and mailTo are all set,
// then runs its command when exec is set. A failure is written to the job's
// log as a line "smtp error" or "exec error" stamped with the job's time.
// With `serverTimedOut` the mail is not tried: its server already let a
// mail time out, and the failure line says so. True when the mail was tried
// and failed because its time ran out. The job stays the caller's. Never
// throws: a job that runs out of memory part-way is dropped.
bool deliverAlertJob(AlertJob& job, bool serverTimedOut = false);

// Stops the delivery thread once it has dealt with every queued job, and
// returns when it has ended; nothing happens when no thread runs. Queued
// jobs are delivered, except that once a mail to a server has timed out
// during the stop, the mails still queued for that server are not tried but
// reported at once; so a stalled server holds the stop for about one mail's
// time limit, not one per mail. The next queueAlert starts a new thread.
// The caller holds environmentMutex and has just brought environmentCount
// to 0 (the release of the last environment).
void stopDeliveryThread() KESTRUNE_REQUIRES(environmentMutex);

#endif  // KESTRUNE_ODBC_ALERTS_ALERT_QUEUE_H_

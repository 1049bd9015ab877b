// The process-wide alert queue and the one thread that delivers its jobs:
// mail first, then the alert command, one job at a time in queue order.
//
// The thread blocks every signal for its whole life, so that a signal sent
// to the process always goes to one of the application's threads.
//
// Locks: environmentMutex guards the start and the stop of the thread; the
// queue has a lock of its own, always taken after environmentMutex when both
// are held (only the stop does that). The thread holds no lock while it
// delivers.
//
// fork(): both locks are held across it, so that the child finds them in a
// consistent state. The child has no delivery thread, and the jobs it
// inherited are the parent's to deliver: it drops them, and its own first
// queued alert starts a thread of its own.
//
// exit(): a process that exits while an environment is still alive (the
// Driver Manager's connection pool holds it, or the application never freed
// it) gets no last release. The queue is then stopped at exit as that
// release stops it (see stopDeliveryThread), and an alert queued by another
// thread after that is reported at once as not delivered.
#ifndef KESTRUNE_ODBC_ALERTS_ALERT_QUEUE_H_
#define KESTRUNE_ODBC_ALERTS_ALERT_QUEUE_H_

#include <chrono>
#include <cstddef>
#include <ctime>
#include <string>

#include "odbc/alerts/cancellation.h"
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
// first when none runs; returns without waiting for the delivery, which
// never runs on the calling thread. When the thread cannot start (the
// system refuses another thread, no descriptor or memory is left), the job
// stays queued, its mail and its command (those configured) each get a line
// "smtp error" or "exec error" saying that delivery could not start and
// why, and the next queueAlert, or the stop, tries to start the thread
// again. A job that would take the queue past alertQueueLimit, or that the
// queue has no memory for, is not queued: its mail and its command are each
// reported at once by such a line, and it is deleted. Takes environmentMutex
// and then the queue's lock, never both at once. The caller holds neither,
// and its connection keeps an environment alive, so no stop runs meanwhile.
void queueAlert(AlertJob* job) KESTRUNE_EXCLUDES(environmentMutex);

// How long the stop of the delivery thread lets it go on delivering before
// it gives up on the rest.
constexpr std::chrono::seconds releaseGrace{2};

// Delivers one job: mails it when smtp, mailFrom and mailTo are all set,
// then runs its command when exec is set. A failure is written to the job's
// log as a line "smtp error" or "exec error" stamped with the job's time.
// When `cancel` fires, the delivery gives up at once: a mail under way is
// dropped, a command that runs is ended, and what was not delivered is
// logged as "not delivered" (see reportNotDelivered). The job stays the
// caller's. Never throws: a job that runs out of memory part-way is dropped.
void deliverAlertJob(AlertJob& job, const Cancellation* cancel = nullptr);

// Stops the delivery thread and returns when it has ended; nothing happens
// when nothing was ever queued. A queue whose thread could not start is
// given one more try to start it; when that fails too, every job still
// queued is reported at once as below. The thread goes on delivering queued jobs for at
// most releaseGrace; then a mail under way is dropped, a command that runs
// is ended (its process group gets SIGTERM, then SIGKILL half a second
// later), and every job still queued gets lines "smtp error" and "exec
// error" saying its mail and command were not delivered. So the stop takes
// a few seconds at most, whatever the queue holds, and no thread of the
// library runs afterwards. The next queueAlert starts a new thread. The
// caller holds environmentMutex and has just brought environmentCount to 0
// (the release of the last environment).
void stopDeliveryThread() KESTRUNE_REQUIRES(environmentMutex);

#endif  // KESTRUNE_ODBC_ALERTS_ALERT_QUEUE_H_

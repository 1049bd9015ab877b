// The process-wide alert queue and the one thread that delivers its jobs:
// mail first, then the alert command, one job at a time in queue order.
//
// Locks: environmentMutex guards the start and the stop of the thread; the
// queue has a lock of its own, always taken after environmentMutex when both
// are held (only the stop does that). The thread holds no lock while it
// delivers.
#ifndef KESTRUNE_ODBC_ALERTS_ALERT_QUEUE_H_
#define KESTRUNE_ODBC_ALERTS_ALERT_QUEUE_H_

#include <ctime>
#include <string>

// One queued alert: copies of the connection's delivery settings taken when
// the alert was raised, so that the connection may go away meanwhile. The
// settings are copied whether or not they configure anything; the delivery
// tests them again.
struct AlertJob {
  // Copies every argument. Throws std::bad_alloc when a copy cannot be made.
  AlertJob(const std::string& smtp, const std::string& mailFrom,
           const std::string& mailTo, const std::string& exec,
           const std::string& subject, const std::string& message, int logFd,
           time_t time);
  // Releases the strings only: logFd is closed by whoever delivers the job.
  ~AlertJob();

  std::string mailFrom;
  std::string mailTo;
  std::string smtp;  // server text: host, or host ":" port
  std::string exec;
  std::string subject;
  std::string message;
  int logFd;    // owned duplicate of the log's descriptor, or -1 for no log
  time_t time;  // when the alert was raised; failure lines carry it
};

// Takes over `job` and appends it to the queue, starting the delivery thread
// first when none runs; returns without waiting for the delivery. When the
// thread cannot be started or the queue cannot grow, the job is delivered on
// the calling thread instead, so that no alert is lost. Takes
// environmentMutex and then the queue's lock, never both at once. The caller
// holds neither, and its connection keeps an environment alive, so no stop
// runs meanwhile.
void queueAlert(AlertJob* job);

// Delivers one job: mails it when smtp, mailFrom and mailTo are all set,
// then runs its command when exec is set. A failure is written through the
// job's descriptor as a line "smtp error" or "exec error" stamped with the
// job's time. Closes the descriptor; the job itself stays the caller's.
// Never throws: a job that runs out of memory part-way is dropped.
void deliverAlertJob(AlertJob& job);

// Stops the delivery thread once it has delivered every queued job, and
// returns when it has ended; nothing happens when no thread runs. The next
// queueAlert starts a new thread. The caller holds environmentMutex and has
// just brought environmentCount to 0 (the release of the last environment).
// Waits without a time limit.
void stopDeliveryThread();

#endif  // KESTRUNE_ODBC_ALERTS_ALERT_QUEUE_H_

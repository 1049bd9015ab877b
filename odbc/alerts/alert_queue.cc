// The driver's only thread of its own, and the only place that knows how
// threads and their wake-ups are made on this platform.
#include "odbc/alerts/alert_queue.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <pthread.h>
#include <thread>
#include <utility>

#include "odbc/alerts/exec_alert.h"
#include "odbc/alerts/log_line.h"
#include "odbc/alerts/smtp_client.h"
#include "odbc/platform/locks.h"

AlertJob::AlertJob(const std::string& smtp, const std::string& mailFrom,
                   const std::string& mailTo, const std::string& exec,
                   const std::string& subject, const std::string& message,
                   SharedLog log, time_t time)
    : mailFrom(mailFrom),
      mailTo(mailTo),
      smtp(smtp),
      exec(exec),
      subject(subject),
      message(message),
      log(std::move(log)),
      time(time) {}

AlertJob::~AlertJob() = default;

std::size_t AlertJob::footprint() const {
  // The record, its place in the queue and the strings' buffers; a short
  // string's buffer lies inside the record, so this counts a little over.
  return sizeof(AlertJob) + sizeof(AlertJob*) + mailFrom.capacity() +
         mailTo.capacity() + smtp.capacity() + exec.capacity() +
         subject.capacity() + message.capacity();
}

namespace {

bool mailConfigured(const AlertJob& job) {
  return !job.smtp.empty() && !job.mailFrom.empty() && !job.mailTo.empty();
}

// The texts of the lines that say an alert's mail or command was not
// delivered because the delivery thread was stopped.
const char notSentText[] =
    "not delivered: the driver was released before the mail was sent";
const char cutMailText[] =
    "not delivered: the driver was released while the mail was being sent";
const char notRunText[] =
    "not delivered: the driver was released before the command ran";
const char endedText[] =
    "not delivered: the command was ended when the driver was released";

// Everything the delivery thread shares with the threads that queue jobs.
// It is made with the thread and deleted when the thread is stopped, and is
// never destroyed while a thread may still use it: a process that ends
// without freeing its last environment leaves it alone, because destroying
// a condition variable that a thread waits on blocks for ever here, and
// destroying a joinable std::thread ends the process.
struct DeliveryThread {
  std::mutex alertQueueMutex;
  // With eventSignalled, an auto-reset event: a producer sets the flag, and
  // the wait that sees it resets it, so wake-ups given while the thread was
  // busy are kept until its next wait, and it never spins.
  std::condition_variable alertQueueEvent;
  bool eventSignalled = false;
  // Set by the stop: end once the queue is empty.
  bool stopRequested = false;
  // Set by the thread as its last step; the stop waits for it on `ended`,
  // at most releaseGrace.
  bool finished = false;
  std::condition_variable ended;
  // Fired by the stop when its grace is over: the thread drops what it
  // delivers and reports the rest as not delivered.
  Cancellation cancel;
  std::deque<AlertJob*> alertQueue;  // first in, first out
  std::size_t queuedBytes = 0;       // the footprints of the queued jobs
  std::thread thread;
};

// The running thread's machinery, or null while none runs. Guarded by
// environmentMutex.
DeliveryThread* deliveryThreadHandle KESTRUNE_GUARDED_BY(environmentMutex) = nullptr;

// Machinery a forked child found and left alone (its thread does not exist
// there); kept reachable so that leak checkers do not count it.
DeliveryThread* abandonedInChild = nullptr;

// Writes, for each job in order, the lines saying its mail and its command
// were not delivered, and deletes the jobs. The lines of consecutive jobs
// of one log go out in one write, so a long queue is reported quickly.
void reportNotDelivered(std::deque<AlertJob*>& jobs) {
  std::string lines;
  SharedLog batchLog;  // keeps the batch's descriptor open until it is written
  auto flush = [&] {
    if (batchLog != nullptr) appendLogText(batchLog->fd(), lines);
    lines.clear();
  };
  for (AlertJob* job : jobs) {
    if (job->log != batchLog) {
      flush();
      batchLog = job->log;
    }
    try {
      if (batchLog != nullptr && mailConfigured(*job)) {
        lines += formatLogLine(job->time, "smtp error", notSentText);
      }
      if (batchLog != nullptr && !job->exec.empty()) {
        lines += formatLogLine(job->time, "exec error", notRunText);
      }
    } catch (const std::exception&) {
      // Out of memory: what was gathered goes out, this job's lines are lost.
      flush();
    }
    delete job;
  }
  flush();
  jobs.clear();
}

void deliveryThread(DeliveryThread* self) {
  std::unique_lock<std::mutex> lock(self->alertQueueMutex);
  for (;;) {
    self->alertQueueEvent.wait(lock, [self] { return self->eventSignalled; });
    self->eventSignalled = false;
    while (!self->alertQueue.empty()) {
      if (self->cancel.cancelled()) {
        // The stop's time is up: everything left is reported at once.
        std::deque<AlertJob*> rest;
        rest.swap(self->alertQueue);
        self->queuedBytes = 0;
        lock.unlock();
        reportNotDelivered(rest);
        lock.lock();
        continue;
      }
      AlertJob* job = self->alertQueue.front();
      self->alertQueue.pop_front();
      self->queuedBytes -= job->footprint();
      // No lock while delivering: a mail may take its whole time limit, and
      // producers must never wait for it.
      lock.unlock();
      deliverAlertJob(*job, &self->cancel);
      delete job;
      lock.lock();
    }
    if (self->stopRequested) {
      self->finished = true;
      self->ended.notify_all();
      return;
    }
  }
}

// fork() handlers: the parent's locks are held across the fork, so the
// child's copies are consistent (a fork during the stop therefore waits for
// it, a few seconds at most); the child then gives up the machinery of a
// thread that does not exist there.
void beforeFork() KESTRUNE_NO_THREAD_SAFETY_ANALYSIS {
  environmentMutex.lock();
  if (deliveryThreadHandle != nullptr) {
    deliveryThreadHandle->alertQueueMutex.lock();
  }
}

void afterForkInParent() KESTRUNE_NO_THREAD_SAFETY_ANALYSIS {
  if (deliveryThreadHandle != nullptr) {
    deliveryThreadHandle->alertQueueMutex.unlock();
  }
  environmentMutex.unlock();
}

void afterForkInChild() KESTRUNE_NO_THREAD_SAFETY_ANALYSIS {
  DeliveryThread* inherited = deliveryThreadHandle;
  if (inherited != nullptr) {
    // The jobs are the parent's, which delivers them; the thread object,
    // its locks and its condition variables describe a thread that does not
    // exist here and must never be joined, destroyed or waited on.
    for (AlertJob* job : inherited->alertQueue) delete job;
    inherited->alertQueue.clear();
    inherited->queuedBytes = 0;
    inherited->cancel.abandon();
    abandonedInChild = inherited;
    deliveryThreadHandle = nullptr;
  }
  // The lock was taken by the forking thread under the parent's thread id;
  // only a fresh lock is certain to be free here.
  environmentMutex.resetInForkedChild();
}

// A new thread with its queue, or null when either cannot be made (no
// memory, no thread, no descriptor for its cancellation).
DeliveryThread* startDeliveryThread() KESTRUNE_REQUIRES(environmentMutex) {
  // Once per process image: a child inherits the registration.
  static const bool forkHandlers =
      ::pthread_atfork(beforeFork, afterForkInParent, afterForkInChild) == 0;
  (void)forkHandlers;
  DeliveryThread* machinery = nullptr;
  try {
    machinery = new (std::nothrow) DeliveryThread;
    if (machinery == nullptr) return nullptr;
    // Without its descriptor the stop could not cut a wait short.
    if (machinery->cancel.fd() < 0) {
      delete machinery;
      return nullptr;
    }
    machinery->thread = std::thread(deliveryThread, machinery);
  } catch (const std::exception&) {
    // No memory for the queue, or the system refused another thread.
    delete machinery;
    return nullptr;
  }
  return machinery;
}

// Delivers `job` on the calling thread and deletes it.
void deliverHere(AlertJob* job) {
  deliverAlertJob(*job);
  delete job;
}

// A job the queue has no room for: each of its deliveries gets its failure
// line now, so that none is lost without a trace. Deletes the job.
void refuseJob(AlertJob* job) {
  if (mailConfigured(*job)) {
    writeLogLine(job->log, job->time, "smtp error",
                 "not sent: the alert queue is full");
  }
  if (!job->exec.empty()) {
    writeLogLine(job->log, job->time, "exec error",
                 "not run: the alert queue is full");
  }
  delete job;
}

}  // namespace

void deliverAlertJob(AlertJob& job, const Cancellation* cancel) {
  auto cancelled = [cancel] { return cancel != nullptr && cancel->cancelled(); };
  try {
    if (mailConfigured(job)) {
      std::string err;
      bool timedOut = false;
      if (cancelled()) {
        writeLogLine(job.log, job.time, "smtp error", notSentText);
      } else if (!sendAlertMailWithin(mailTimeLimit, timedOut, job.smtp,
                                      job.mailFrom, job.mailTo, job.subject,
                                      job.message, err, cancel)) {
        writeLogLine(job.log, job.time, "smtp error",
                     cancelled() ? std::string(cutMailText) : err);
      }
    }
    if (!job.exec.empty()) {
      std::string err;
      bool endedEarly = false;
      if (cancelled()) {
        writeLogLine(job.log, job.time, "exec error", notRunText);
      } else if (cancel == nullptr
                     ? !runExecAlert(job.exec, job.subject, job.message, err)
                     : !runExecAlert(job.exec, job.subject, job.message, err,
                                     *cancel, endedEarly)) {
        writeLogLine(job.log, job.time, "exec error", err);
      } else if (endedEarly) {
        writeLogLine(job.log, job.time, "exec error", endedText);
      }
    }
  } catch (const std::exception&) {
    // Out of memory part-way: the rest of this job is dropped. The alert's
    // own line is already in the log, and the thread must live on.
  }
}

void queueAlert(AlertJob* job) {
  DeliveryThread* machinery = nullptr;
  {
    ScopedLock lock(environmentMutex);
    if (deliveryThreadHandle == nullptr) {
      deliveryThreadHandle = startDeliveryThread();
    }
    machinery = deliveryThreadHandle;
  }
  if (machinery == nullptr) {
    deliverHere(job);
    return;
  }
  const std::size_t size = job->footprint();
  bool queued = false;
  bool full = false;
  {
    std::lock_guard<std::mutex> lock(machinery->alertQueueMutex);
    if (size > alertQueueLimit - machinery->queuedBytes) {
      full = true;
    } else {
      try {
        machinery->alertQueue.push_back(job);
        machinery->queuedBytes += size;
        machinery->eventSignalled = true;
        queued = true;
      } catch (const std::bad_alloc&) {
        // The queue cannot grow: the job is delivered below, outside the
        // lock.
      }
    }
  }
  if (full) {
    refuseJob(job);
    return;
  }
  if (!queued) {
    deliverHere(job);
    return;
  }
  // Woken after the lock is released, the thread does not block on it at
  // once. The machinery outlives this call: the caller's connection keeps an
  // environment alive, so no stop can run meanwhile.
  machinery->alertQueueEvent.notify_one();
}

void stopDeliveryThread() {
  DeliveryThread* machinery = deliveryThreadHandle;
  if (machinery == nullptr) return;
  {
    std::unique_lock<std::mutex> lock(machinery->alertQueueMutex);
    machinery->stopRequested = true;
    machinery->eventSignalled = true;
    machinery->alertQueueEvent.notify_one();
    // The application's Driver Manager holds its own lock across this
    // release, and every ODBC call of the process waits for it: the queue
    // gets a short grace, not the time it would take to deliver.
    const auto giveUp = std::chrono::steady_clock::now() + releaseGrace;
    machinery->ended.wait_until(lock, giveUp, [machinery] { return machinery->finished; });
    if (!machinery->finished) machinery->cancel.cancel();
  }
  // Once cancelled, every wait of the thread returns at once.
  machinery->thread.join();
  delete machinery;
  deliveryThreadHandle = nullptr;
}

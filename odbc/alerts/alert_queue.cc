// The driver's only thread of its own, and the only place that knows how
// threads and their wake-ups are made on this platform.
#include "odbc/alerts/alert_queue.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <set>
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
  std::deque<AlertJob*> alertQueue;  // first in, first out
  std::size_t queuedBytes = 0;       // the footprints of the queued jobs
  std::thread thread;
};

// The running thread's machinery, or null while none runs. Guarded by
// environmentMutex.
DeliveryThread* deliveryThreadHandle KESTRUNE_GUARDED_BY(environmentMutex) = nullptr;

void deliveryThread(DeliveryThread* self) {
  // Servers that let a mail time out during the stop; only this thread
  // uses it.
  std::set<std::string> timedOutServers;
  std::unique_lock<std::mutex> lock(self->alertQueueMutex);
  for (;;) {
    self->alertQueueEvent.wait(lock, [self] { return self->eventSignalled; });
    self->eventSignalled = false;
    while (!self->alertQueue.empty()) {
      AlertJob* job = self->alertQueue.front();
      self->alertQueue.pop_front();
      self->queuedBytes -= job->footprint();
      const bool stopping = self->stopRequested;
      // No lock while delivering: a mail may take its whole time limit, and
      // producers must never wait for it.
      lock.unlock();
      const bool serverTimedOut =
          stopping && timedOutServers.count(job->smtp) != 0;
      const bool timedOut = deliverAlertJob(*job, serverTimedOut);
      std::string server = std::move(job->smtp);
      delete job;
      lock.lock();
      if (timedOut && self->stopRequested) {
        try {
          timedOutServers.insert(std::move(server));
        } catch (const std::exception&) {
          // Without memory the server's next mail is simply tried.
        }
      }
    }
    if (self->stopRequested) return;
  }
}

// A new thread with its queue, or null when either cannot be made.
DeliveryThread* startDeliveryThread() {
  DeliveryThread* machinery = nullptr;
  try {
    machinery = new (std::nothrow) DeliveryThread;
    if (machinery == nullptr) return nullptr;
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

bool deliverAlertJob(AlertJob& job, bool serverTimedOut) {
  bool timedOut = false;
  try {
    if (mailConfigured(job)) {
      std::string err;
      if (serverTimedOut) {
        writeLogLine(job.log, job.time, "smtp error",
                     "not sent: an earlier mail to " + job.smtp + " timed out");
      } else if (!sendAlertMailWithin(mailTimeLimit, timedOut, job.smtp,
                                      job.mailFrom, job.mailTo, job.subject,
                                      job.message, err)) {
        writeLogLine(job.log, job.time, "smtp error", err);
      }
    }
    if (!job.exec.empty()) {
      std::string err;
      if (!runExecAlert(job.exec, job.subject, job.message, err)) {
        writeLogLine(job.log, job.time, "exec error", err);
      }
    }
  } catch (const std::exception&) {
    // Out of memory part-way: the rest of this job is dropped. The alert's
    // own line is already in the log, and the thread must live on.
  }
  return timedOut;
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
    std::lock_guard<std::mutex> lock(machinery->alertQueueMutex);
    machinery->stopRequested = true;
    machinery->eventSignalled = true;
    machinery->alertQueueEvent.notify_one();
  }
  // The thread drains the queue before it sees the stop.
  machinery->thread.join();
  delete machinery;
  deliveryThreadHandle = nullptr;
}

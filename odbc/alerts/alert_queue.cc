// The driver's only thread of its own, and the only place that knows how
// threads and their wake-ups are made on this platform.
#include "odbc/alerts/alert_queue.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include "odbc/alerts/exec_alert.h"
#include "odbc/alerts/log_line.h"
#include "odbc/alerts/smtp_client.h"
#include "odbc/locks.h"

AlertJob::AlertJob(const std::string& smtp, const std::string& mailFrom,
                   const std::string& mailTo, const std::string& exec,
                   const std::string& subject, const std::string& message,
                   int logFd, time_t time)
    : mailFrom(mailFrom),
      mailTo(mailTo),
      smtp(smtp),
      exec(exec),
      subject(subject),
      message(message),
      logFd(logFd),
      time(time) {}

AlertJob::~AlertJob() = default;

namespace {

// The job's log descriptor, opened as a stream only when a failure has to
// be written, and closed on every way out of the delivery.
class JobLog {
 public:
  explicit JobLog(int fd) : fd_(fd) {}
  ~JobLog() {
    if (stream_ != nullptr) {
      std::fclose(stream_);  // flushes the lines and closes fd_
    } else if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  JobLog(const JobLog&) = delete;
  JobLog& operator=(const JobLog&) = delete;

  // The stream to write failure lines to; null when the job has no log or
  // the stream cannot be opened (writeLogLine then writes nothing).
  FILE* stream() {
    if (stream_ == nullptr && fd_ >= 0) stream_ = ::fdopen(fd_, "a+");
    return stream_;
  }

 private:
  int fd_;
  FILE* stream_ = nullptr;
};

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
  std::thread thread;
};

// The running thread's machinery, or null while none runs. Guarded by
// environmentMutex.
DeliveryThread* deliveryThreadHandle = nullptr;

void deliveryThread(DeliveryThread* self) {
  std::unique_lock<std::mutex> lock(self->alertQueueMutex);
  for (;;) {
    self->alertQueueEvent.wait(lock, [self] { return self->eventSignalled; });
    self->eventSignalled = false;
    while (!self->alertQueue.empty()) {
      AlertJob* job = self->alertQueue.front();
      self->alertQueue.pop_front();
      // No lock while delivering: a mail may take minutes, and producers
      // must never wait for it.
      lock.unlock();
      deliverAlertJob(*job);
      delete job;
      lock.lock();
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

}  // namespace

void deliverAlertJob(AlertJob& job) {
  JobLog log(job.logFd);
  job.logFd = -1;  // the JobLog closes it now
  try {
    if (!job.smtp.empty() && !job.mailFrom.empty() && !job.mailTo.empty()) {
      std::string err;
      if (!sendAlertMail(job.smtp, job.mailFrom, job.mailTo, job.subject,
                         job.message, err)) {
        writeLogLine(log.stream(), job.time, "smtp error", err);
      }
    }
    if (!job.exec.empty()) {
      std::string err;
      if (!runExecAlert(job.exec, job.subject, job.message, err)) {
        writeLogLine(log.stream(), job.time, "exec error", err);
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
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(machinery->alertQueueMutex);
    try {
      machinery->alertQueue.push_back(job);
      machinery->eventSignalled = true;
      queued = true;
    } catch (const std::bad_alloc&) {
      // The queue cannot grow: the job is delivered below, outside the lock.
    }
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

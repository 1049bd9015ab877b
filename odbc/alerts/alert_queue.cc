// The driver's delivery thread, and the only place that knows how it and its
// wake-ups are made on this platform (a mail's name lookup has a short-lived
// thread of its own, socket.cc).
#include "odbc/alerts/alert_queue.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <pthread.h>
#include <system_error>
#include <unistd.h>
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

// The texts of the lines that say an alert could not be queued.
const char mailQueueFullText[] = "not sent: the alert queue is full";
const char commandQueueFullText[] = "not run: the alert queue is full";
const char mailNoMemoryText[] = "not sent: no memory for the alert queue";
const char commandNoMemoryText[] = "not run: no memory for the alert queue";

// Everything the delivery thread shares with the threads that queue jobs.
// It is made by the first queued alert, which starts its thread (or, when
// the thread cannot start, a later alert or the stop does), and deleted
// when the thread is stopped. It is never destroyed while a thread may
// still use it: a process that ends without freeing its last environment
// leaves it alone, because destroying a condition variable that a thread
// waits on blocks for ever here, and destroying a joinable std::thread ends
// the process.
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

// The queue and its thread (whose `thread` is not joinable while it could
// not start), or null while nothing is queued. Guarded by environmentMutex.
DeliveryThread* deliveryThreadHandle KESTRUNE_GUARDED_BY(environmentMutex) = nullptr;

// Machinery a forked child found and left alone (its thread does not exist
// there); kept reachable so that leak checkers do not count it.
DeliveryThread* abandonedInChild = nullptr;

// Set when the process exits: the queue has been stopped for good, and an
// alert queued after that is reported at once.
bool processExiting KESTRUNE_GUARDED_BY(environmentMutex) = false;

// The process that made the queue's machinery last. A process that the
// driver makes without fork() and that runs no other program shares this
// memory and none of its threads or locks: its exit must touch none of it.
std::atomic<pid_t> machineryProcess{0};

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

// At exit no last release may ever come: the Driver Manager's connection
// pool keeps the driver's environment, or the application did not free it.
// The queue is stopped then as the last release stops it (a short grace,
// then a "not delivered" line for every alert left), so that no alert ends
// without a trace and no command is left running. Not on the delivery
// thread itself (exit() from a signal handler that ran there), which cannot
// wait for its own end.
void stopAtExit() KESTRUNE_NO_THREAD_SAFETY_ANALYSIS {
  if (machineryProcess.load() != ::getpid()) return;
  ScopedLock lock(environmentMutex);
  processExiting = true;
  DeliveryThread* machinery = deliveryThreadHandle;
  if (machinery == nullptr || machinery->thread.get_id() == std::this_thread::get_id()) return;
  stopDeliveryThread();
}

// A queue without its thread yet, or null without memory for it.
DeliveryThread* newDeliveryMachinery() KESTRUNE_REQUIRES(environmentMutex) {
  // Once per process image: a child inherits the registrations, and an
  // unload of the library takes them with it.
  static const bool forkHandlers =
      ::pthread_atfork(beforeFork, afterForkInParent, afterForkInChild) == 0;
  (void)forkHandlers;
  // A static object's destructor, not atexit(): it is registered for this
  // library alone, so it runs at exit, or when the library is unloaded
  // before (with nothing left to stop), never after it is gone.
  struct StopAtExit {
    ~StopAtExit() { stopAtExit(); }
  };
  static StopAtExit exitStop;
  (void)exitStop;
  machineryProcess.store(::getpid());
  try {
    return new (std::nothrow) DeliveryThread;
  } catch (const std::exception&) {
    return nullptr;  // the queue's own first allocation
  }
}

// Starts the thread of `machinery`, which has none. Null when it runs now;
// otherwise why it could not start (the system refused another thread, or
// no descriptor or memory was left).
const char* startDeliveryThread(DeliveryThread& machinery)
    KESTRUNE_REQUIRES(environmentMutex) {
  // Without its descriptor the stop could not cut a wait short.
  if (!machinery.cancel.prepare()) return std::strerror(errno);
  // The thread blocks every signal for its whole life, whatever the mask of
  // the application's thread that queued the first alert: a signal sent to
  // the process must go to a thread of the application's, which blocks or
  // handles it as it chose, and never end the process or run a handler on
  // this thread. A new thread starts with its creator's mask.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const char* notStarted = nullptr;
  try {
    machinery.thread = std::thread(deliveryThread, &machinery);
  } catch (const std::system_error& error) {
    notStarted = std::strerror(error.code().value());
  } catch (const std::exception&) {
    notStarted = std::strerror(ENOMEM);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return notStarted;
}

// A job the queue cannot take: each of its deliveries gets its failure line
// now, so that none is lost without a trace. Deletes the job.
void refuseJob(AlertJob* job, const char* mailText, const char* commandText) {
  if (mailConfigured(*job)) writeLogLine(job->log, job->time, "smtp error", mailText);
  if (!job->exec.empty()) writeLogLine(job->log, job->time, "exec error", commandText);
  delete job;
}

// The lines of a queued job whose delivery could not start: `why` the
// thread did not start. `log`, `time`, `mail` and `command` are the job's
// (which the queue owns now).
void reportNotStarted(const SharedLog& log, time_t time, bool mail, bool command,
                      const char* why) {
  try {
    const std::string text = std::string("delivery could not start: ") + why +
                             "; the alert stays queued";
    if (mail) writeLogLine(log, time, "smtp error", text);
    if (command) writeLogLine(log, time, "exec error", text);
  } catch (const std::bad_alloc&) {
    // Out of memory: the alert waits all the same, without its line.
  }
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
  const char* notStarted = nullptr;
  {
    ScopedLock lock(environmentMutex);
    if (processExiting) {
      // The queue was stopped for good: nothing would deliver the job.
      lock.release();
      refuseJob(job, notSentText, notRunText);
      return;
    }
    if (deliveryThreadHandle == nullptr) {
      deliveryThreadHandle = newDeliveryMachinery();
    }
    machinery = deliveryThreadHandle;
    // A thread that could not start before is tried again with every alert.
    if (machinery != nullptr && !machinery->thread.joinable()) {
      notStarted = startDeliveryThread(*machinery);
    }
  }
  if (machinery == nullptr) {
    refuseJob(job, mailNoMemoryText, commandNoMemoryText);
    return;
  }
  // Once queued, the job may be delivered and deleted at any moment.
  const SharedLog log = job->log;
  const time_t time = job->time;
  const bool mail = mailConfigured(*job);
  const bool command = !job->exec.empty();
  const std::size_t size = job->footprint();
  enum { queued, full, noMemory } outcome = queued;
  {
    std::lock_guard<std::mutex> lock(machinery->alertQueueMutex);
    if (size > alertQueueLimit - machinery->queuedBytes) {
      outcome = full;
    } else {
      try {
        machinery->alertQueue.push_back(job);
        machinery->queuedBytes += size;
        // Kept while no thread runs: the one that starts later finds it.
        machinery->eventSignalled = true;
      } catch (const std::bad_alloc&) {
        outcome = noMemory;
      }
    }
  }
  if (outcome == full) {
    refuseJob(job, mailQueueFullText, commandQueueFullText);
    return;
  }
  if (outcome == noMemory) {
    refuseJob(job, mailNoMemoryText, commandNoMemoryText);
    return;
  }
  if (notStarted != nullptr) {
    // Never delivered here: a mail may wait minutes for its server, and the
    // application's call must not. A later alert, or the stop, tries again.
    reportNotStarted(log, time, mail, command, notStarted);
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
  // Jobs that wait for a thread that could not start get one more chance,
  // within the same grace as any other.
  if (!machinery->thread.joinable() && startDeliveryThread(*machinery) != nullptr) {
    std::deque<AlertJob*> rest;
    {
      std::lock_guard<std::mutex> lock(machinery->alertQueueMutex);
      rest.swap(machinery->alertQueue);
      machinery->queuedBytes = 0;
    }
    reportNotDelivered(rest);
    delete machinery;
    deliveryThreadHandle = nullptr;
    return;
  }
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

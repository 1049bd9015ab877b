// The driver's three lock classes and the process-wide count of live
// environment wrappers.
//
// Both CriticalSection and Mutex are re-entrant: the thread that holds one
// may take it again, so code that takes a lock stays safe to call from code
// that already holds it. It is free again once released as often as taken.
//
// Lock order. Every lock of the driver, outermost first; a thread that holds
// one takes only locks further down the list, and the locks on one line are
// never held together.
//   1. VirtualStmt::callLock: held for a whole statement call, the statement
//      check, the real call and any alert it raises included.
//   2. A rules directory's lock (RuleCache::lock, VirtualConn::rulesLock):
//      held by the statement check while it normalises, looks up, learns and
//      matches, with the rule files' own file locks taken inside; released
//      before the alert. ruleCacheTableLock: held only while a connection
//      attaches to its directory's cache at connect, never together with a
//      directory's lock.
//   3. environmentMutex: the count of environments, and the start and the
//      stop of the alert delivery thread. The stop holds it while it waits
//      for the thread to end (a few seconds at most); the thread itself
//      never takes it.
//   4. The alert queue's mutex (alert_queue.cc): taken after
//      environmentMutex by the stop and by the fork() handlers only;
//      queueAlert holds one of the two at a time, and the delivery thread
//      holds none while it delivers.
//   5. VirtualEnv's connectionsLock_, then its attributesLock_; and
//      VirtualConn's statementsLock_. Both the connections lock and the
//      statements lock are held across calls into the real Driver Manager,
//      so they come before its own lock, which no code under it takes back.
//   6. Leaves, under which nothing else is taken: VirtualHandle::ownErrorLock
//      (each handle's own diagnostic), a log's lock for opening its name
//      again (LogDescriptor), the log lines' list of cut files
//      (log_line.cc), each of the mail client's name lookups (socket.cc)
//      and the rule store's record of swept rules directories
//      (rules/sweep_schedule.cc, only ever tried).
// Clang checks what it can follow of this (thread_annotations.h): the lock
// classes, and who must hold environmentMutex.
#ifndef KESTRUNE_ODBC_PLATFORM_LOCKS_H_
#define KESTRUNE_ODBC_PLATFORM_LOCKS_H_

#include <atomic>
#include <mutex>
#include <new>

#include "odbc/platform/thread_annotations.h"

// A re-entrant lock for short sections: the rule cache table and each rules
// directory's cache.
class KESTRUNE_CAPABILITY("critical section") CriticalSection {
 public:
  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void enter() KESTRUNE_ACQUIRE() { lock_.lock(); }
  void leave() KESTRUNE_RELEASE() { lock_.unlock(); }

 private:
  std::recursive_mutex lock_;
};

// A re-entrant mutex; guards environmentCount and the start and stop of the
// alert delivery thread.
class KESTRUNE_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() KESTRUNE_ACQUIRE() { lock_.lock(); }
  void unlock() KESTRUNE_RELEASE() { lock_.unlock(); }

  // In the child of a fork() made while this thread held the mutex: makes
  // it free again. Unlocking cannot do that there, because the lock records
  // its owner by the parent's thread id. Nothing else may use it meanwhile
  // (the child has one thread).
  void resetInForkedChild() KESTRUNE_NO_THREAD_SAFETY_ANALYSIS {
    new (&lock_) std::recursive_mutex;
  }

 private:
  std::recursive_mutex lock_;
};

// Holds a CriticalSection or a Mutex from construction until release() or
// destruction, whichever comes first; releasing twice does nothing. (Its
// bodies choose the lock at run time, which the analysis cannot follow; their
// callers are checked against the annotations.)
class KESTRUNE_SCOPED_CAPABILITY ScopedLock {
 public:
  explicit ScopedLock(CriticalSection* section)
      KESTRUNE_ACQUIRE(section) KESTRUNE_NO_THREAD_SAFETY_ANALYSIS
      : locked(false), isCriticalSection(true), mutex(nullptr),
        criticalSection(section) {
    criticalSection->enter();
    locked = true;
  }
  explicit ScopedLock(CriticalSection& section) KESTRUNE_ACQUIRE(section)
      KESTRUNE_NO_THREAD_SAFETY_ANALYSIS : ScopedLock(&section) {}
  explicit ScopedLock(Mutex* m) KESTRUNE_ACQUIRE(m)
      KESTRUNE_NO_THREAD_SAFETY_ANALYSIS
      : locked(false), isCriticalSection(false), mutex(m),
        criticalSection(nullptr) {
    mutex->lock();
    locked = true;
  }
  explicit ScopedLock(Mutex& m) KESTRUNE_ACQUIRE(m)
      KESTRUNE_NO_THREAD_SAFETY_ANALYSIS : ScopedLock(&m) {}
  ~ScopedLock() KESTRUNE_RELEASE() KESTRUNE_NO_THREAD_SAFETY_ANALYSIS {
    release();
  }

  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

  void release() KESTRUNE_RELEASE() KESTRUNE_NO_THREAD_SAFETY_ANALYSIS {
    if (!locked) return;
    if (isCriticalSection) {
      criticalSection->leave();
    } else {
      mutex->unlock();
    }
    locked = false;
  }

  bool locked;
  bool isCriticalSection;
  Mutex* mutex;
  CriticalSection* criticalSection;
};

// Number of live VirtualEnv objects made in this process. Changed only while
// environmentMutex is held; read without it too, hence atomic. A child of
// fork() starts at 0: the environments it inherited are its parent's, and
// counting them would keep its own last release from ever coming.
extern std::atomic<int> environmentCount;
extern Mutex environmentMutex;

// Which process of a line of fork()s this is: 0 in the process that loaded
// the driver, one more in each child made by fork() (a handler that the
// library registers when it loads), so never the same in a process and any
// of its ancestors. An environment keeps the generation it was counted in.
unsigned forkGeneration();

#endif  // KESTRUNE_ODBC_PLATFORM_LOCKS_H_

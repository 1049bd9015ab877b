// The driver's three lock classes and the process-wide count of live
// environment wrappers.
//
// Both CriticalSection and Mutex are re-entrant: the thread that holds one
// may take it again, so code that takes a lock stays safe to call from code
// that already holds it. It is free again once released as often as taken.
#ifndef KESTRUNE_ODBC_PLATFORM_LOCKS_H_
#define KESTRUNE_ODBC_PLATFORM_LOCKS_H_

#include <atomic>
#include <mutex>

// A re-entrant lock for short sections: the rule cache table and each rules
// directory's cache.
class CriticalSection {
 public:
  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void enter() { lock_.lock(); }
  void leave() { lock_.unlock(); }

 private:
  std::recursive_mutex lock_;
};

// A re-entrant mutex; guards environmentCount and the start and stop of the
// alert delivery thread.
class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() { lock_.lock(); }
  void unlock() { lock_.unlock(); }

 private:
  std::recursive_mutex lock_;
};

// Holds a CriticalSection or a Mutex from construction until release() or
// destruction, whichever comes first; releasing twice does nothing.
class ScopedLock {
 public:
  explicit ScopedLock(CriticalSection* section)
      : locked(false), isCriticalSection(true), mutex(nullptr),
        criticalSection(section) {
    criticalSection->enter();
    locked = true;
  }
  explicit ScopedLock(CriticalSection& section) : ScopedLock(&section) {}
  explicit ScopedLock(Mutex* m)
      : locked(false), isCriticalSection(false), mutex(m),
        criticalSection(nullptr) {
    mutex->lock();
    locked = true;
  }
  explicit ScopedLock(Mutex& m) : ScopedLock(&m) {}
  ~ScopedLock() { release(); }

  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

  void release() {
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

// Number of live VirtualEnv objects. Changed only while environmentMutex is
// held; the alert delivery thread reads it without the mutex, hence atomic.
extern std::atomic<int> environmentCount;
extern Mutex environmentMutex;

#endif  // KESTRUNE_ODBC_PLATFORM_LOCKS_H_

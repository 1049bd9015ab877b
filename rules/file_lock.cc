#include "rules/file_lock.h"

#include <errno.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

bool tryLockFirstByte(int fd) {
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result == -1 && errno == EINTR);
  return result == 0;
}

void unlockFirstByte(int fd) {
  int result;
  do {
    result = ::flock(fd, LOCK_UN);
  } while (result == -1 && errno == EINTR);
}

namespace {

// How long a locked file is waited for, and the longest sleep between two
// attempts: another writer holds the lock for the few milliseconds of its
// save, so short steps find it free about when that save ends.
constexpr std::chrono::milliseconds kLockPatience{750};
constexpr std::chrono::milliseconds kFirstStep{1};
constexpr std::chrono::milliseconds kLongestStep{10};

}  // namespace

bool lockFirstByteWithRetries(int fd) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + kLockPatience;
  Clock::duration step = kFirstStep;
  while (!tryLockFirstByte(fd)) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      while (::close(fd) == -1 && errno == EINTR) {
      }
      return false;
    }
    // The last attempt comes at the deadline.
    std::this_thread::sleep_for(std::min(step, deadline - now));
    step = std::min<Clock::duration>(step * 2, kLongestStep);
  }
  return true;
}

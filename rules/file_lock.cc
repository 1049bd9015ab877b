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

// The longest sleep between two attempts: short steps find a lock free about
// when the save that held it ends.
constexpr std::chrono::milliseconds kFirstStep{1};
constexpr std::chrono::milliseconds kLongestStep{10};

}  // namespace

bool lockFirstByteBy(int fd, std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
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

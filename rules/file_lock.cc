#include "rules/file_lock.h"

#include <errno.h>
#include <sys/file.h>
#include <unistd.h>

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

bool lockFirstByteWithRetries(int fd) {
  for (int attempt = 1; attempt <= 3; ++attempt) {
    if (tryLockFirstByte(fd)) return true;
    if (attempt < 3) std::this_thread::sleep_for(std::chrono::milliseconds(250 * attempt));
  }
  while (::close(fd) == -1 && errno == EINTR) {
  }
  return false;
}

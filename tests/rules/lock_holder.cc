// Test helper: rule_lock_holder PATH HOLD_MS
// Opens PATH, takes flock(LOCK_EX) on it, writes "locked\n" to standard
// output, holds the lock for HOLD_MS milliseconds, releases it, writes
// "released\n" and exits 0. Exits 1 when it cannot open or lock.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  if (flock(fd, LOCK_EX) != 0) return 1;
  if (write(1, "locked\n", 7) != 7) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
  flock(fd, LOCK_UN);
  if (write(1, "released\n", 9) != 9) return 1;
  close(fd);
  return 0;
}

// Test helper: rule_lock_holder PATH HOLD_MS [remove | replace SOURCE]
// Opens PATH, takes flock(LOCK_EX) on it, writes "locked\n" to standard
// output and holds the lock for HOLD_MS milliseconds. With "remove" it then
// unlinks PATH, with "replace" it renames SOURCE over PATH, both while still
// holding the lock. Then it releases the lock, writes "released\n" and exits
// 0. Exits 1 when it cannot open, lock, remove or replace.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const bool remove = argc == 4 && strcmp(argv[3], "remove") == 0;
  const bool replace = argc == 5 && strcmp(argv[3], "replace") == 0;
  if (argc > 3 && !remove && !replace) return 2;
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  if (flock(fd, LOCK_EX) != 0) return 1;
  if (write(1, "locked\n", 7) != 7) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
  if (remove && unlink(argv[1]) != 0) return 1;
  if (replace && rename(argv[4], argv[1]) != 0) return 1;
  flock(fd, LOCK_UN);
  if (write(1, "released\n", 9) != 9) return 1;
  close(fd);
  return 0;
}

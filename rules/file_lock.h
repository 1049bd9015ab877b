// The one place where rule files are locked: an exclusive, non-blocking lock
// taken with flock(LOCK_EX | LOCK_NB) and released with LOCK_UN. Unlike a
// POSIX record lock it works on a read-only descriptor and holds between two
// descriptors of one process, so a second open of the same file in the same
// process is kept out as well as another process.
#ifndef KESTRUNE_RULES_FILE_LOCK_H_
#define KESTRUNE_RULES_FILE_LOCK_H_

#include <chrono>

// How long a writer waits for a rule file's lock, all its attempts together,
// before it gives up: another writer holds the lock for the few
// milliseconds of its save.
inline constexpr std::chrono::milliseconds kLockPatience{750};

// One non-blocking attempt to lock byte 0 of `fd`; true when held.
bool tryLockFirstByte(int fd);

// Releases the lock of byte 0 of `fd`.
void unlockFirstByte(int fd);

// Attempts in short steps (1 ms, doubling up to 10 ms) until `deadline`, the
// last attempt at the deadline (at least one attempt however late), so that
// a lock held for a short save is had about when that save ends. On failure
// the descriptor is closed and false returned.
bool lockFirstByteBy(int fd, std::chrono::steady_clock::time_point deadline);

#endif  // KESTRUNE_RULES_FILE_LOCK_H_

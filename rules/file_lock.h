// The one place where rule files are locked: an exclusive, non-blocking lock
// taken with flock(LOCK_EX | LOCK_NB) and released with LOCK_UN. Unlike a
// POSIX record lock it works on a read-only descriptor and holds between two
// descriptors of one process, so a second open of the same file in the same
// process is kept out as well as another process.
#ifndef KESTRUNE_RULES_FILE_LOCK_H_
#define KESTRUNE_RULES_FILE_LOCK_H_

// One non-blocking attempt to lock byte 0 of `fd`; true when held.
bool tryLockFirstByte(int fd);

// Releases the lock of byte 0 of `fd`.
void unlockFirstByte(int fd);

// Up to 3 attempts, sleeping 250 ms after the first failure and 500 ms after
// the second. On failure the descriptor is closed and false returned.
bool lockFirstByteWithRetries(int fd);

#endif  // KESTRUNE_RULES_FILE_LOCK_H_

// The one place where rule files are locked: the specification's _locking on
// byte 0 (_LK_NBLCK, _LK_UNLCK) maps to flock(LOCK_EX | LOCK_NB) / LOCK_UN,
// which is exclusive, non-blocking, works on a read-only descriptor and holds
// between two descriptors of one process, as _locking does.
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

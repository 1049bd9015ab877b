// Rule file store: one file per rule id in a rules directory,
// locked on its first byte while it is read or written.
#include "rules/rule_store.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <new>
#include <system_error>
#include <utility>

#include "rules/fdstream.h"
#include "rules/file_lock.h"
#include "rules/rule_archive.h"
#include "rules/rule_widen.h"
#include "rules/sweep_schedule.h"

namespace {

using Clock = std::chrono::steady_clock;

// How many copies of damaged files are kept beside one rule file.
constexpr int kDamagedCopies = 99;

// A temporary rule file untouched for this long belongs to a killed save.
constexpr time_t kStaleTemporarySeconds = 5 * 60;

// How often a process looks through a rules directory for such files. A
// directory of 40,000 files takes far longer to list than a save takes, so
// saves list it rarely; a killed save's file goes within ten minutes.
constexpr std::chrono::minutes kSweepInterval{5};
SweepSchedule staleTemporarySweeps(kSweepInterval);

// The system's text for the error number `error`.
std::string systemError(int error) { return std::error_code(error, std::generic_category()).message(); }

// Why a store gave up waiting: the lock stayed taken, or other writers kept
// replacing the file, until the deadline.
std::string lockedText() {
  return "other writers kept the file locked for " + std::to_string(kLockPatience.count()) + " ms";
}

void closeDescriptor(int fd) {
  while (::close(fd) == -1 && errno == EINTR) {
  }
}

void unlockAndClose(int fd) {
  unlockFirstByte(fd);
  closeDescriptor(fd);
}

// Frees the list and its rules, except `keep` (the caller's rule).
void freeListExcept(RuleList* list, const SQLRule* keep) {
  if (list == nullptr) return;
  list->erase(std::remove(list->begin(), list->end(), keep), list->end());
  freeRuleList(list);
}

enum class Opened { Locked, Absent, Symlink, Failed };

// Opens the regular file at `path` with `access` (never through a symlink,
// never waiting for a FIFO's other end) and locks it by `deadline`. Once
// locked, the descriptor must still be the file at `path`: a file removed or
// replaced in the meantime is opened again, as often as that happens before
// the deadline (every writer that held the lock first replaced the file).
// Locked: `fd` is open and locked, `info` describes it. Absent: nothing
// stands at `path`. Symlink: a symlink does. Failed, with `why`: anything
// else (another kind of file, no access, the lock not had).
Opened openLocked(const char* path, int access, Clock::time_point deadline, int& fd, struct stat& info,
                  std::string& why) {
  for (;;) {
    do {
      fd = ::open(path, access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (errno == ENOENT) return Opened::Absent;
      if (errno == ELOOP) return Opened::Symlink;
      why = systemError(errno);
      return Opened::Failed;
    }
    if (::fstat(fd, &info) != 0) {
      why = systemError(errno);
      closeDescriptor(fd);
      return Opened::Failed;
    }
    if (!S_ISREG(info.st_mode)) {
      why = "not a regular file";
      closeDescriptor(fd);
      return Opened::Failed;
    }
    if (!lockFirstByteBy(fd, deadline)) {  // fd already closed
      why = lockedText();
      return Opened::Failed;
    }
    struct stat atPath;
    if (::fstat(fd, &info) == 0 && info.st_nlink > 0 && ::lstat(path, &atPath) == 0 &&
        atPath.st_dev == info.st_dev && atPath.st_ino == info.st_ino) {
      return Opened::Locked;
    }
    unlockAndClose(fd);
    if (Clock::now() >= deadline) {
      why = lockedText();
      return Opened::Failed;
    }
  }
}

// The rules of the open file `fd` of `size` bytes, read from its start: a
// new list (damage ends it early), or null when memory runs out. With
// `whole`, whether the whole list was read is put there.
RuleList* readList(int fd, uint64_t size, bool* whole = nullptr) {
  fdistream in(fd, false);
  if (!in) return nullptr;
  RuleList* list = new (std::nothrow) RuleList();
  // Damage is not an error: the list keeps the rules read whole.
  if (list != nullptr) {
    const bool read = readRuleArchive(in, *list, size);
    if (whole != nullptr) *whole = read;
  }
  return list;
}

// Writes the first `size` bytes of the open file `fd` into the new file
// `copy`, with the access bits `mode`, and forces it to the disk. 0, or the
// error that stopped it (EEXIST: `copy` is there already); a copy that
// failed is removed.
int copyFile(int fd, uint64_t size, const std::string& copy, mode_t mode) {
  int out;
  do {
    out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
  } while (out < 0 && errno == EINTR);
  if (out < 0) return errno;
  ::fchmod(out, mode & (S_IRWXU | S_IRWXG));
  int error = 0;
  fdostream stream(out, false);
  char buffer[4096];
  for (uint64_t at = 0; at < size && error == 0;) {
    const ssize_t got = ::pread(fd, buffer, static_cast<size_t>(std::min<uint64_t>(sizeof buffer, size - at)),
                                static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error = got < 0 ? errno : EIO;  // shorter than it was: not the file read
    } else if (!stream.write(buffer, got)) {
      error = errno;
    } else {
      at += static_cast<uint64_t>(got);
    }
  }
  if (error == 0 && !stream.flush()) error = errno;
  while (error == 0 && ::fsync(out) != 0) {
    if (errno != EINTR) error = errno;
  }
  stream.close();
  if (error != 0) ::unlink(copy.c_str());
  return error;
}

// Keeps the damaged file at `path` (open as `fd`, described by `info`) under
// a new name beside it, "<id>.damaged.<n>" (no rule id, no temporary file's
// name, so neither a look-up nor a save's clean-up takes it): by a second
// link, so that the file stays at `path` until a new one replaces it, or,
// where no link can be made, by a copy written and synced. The name, or an
// empty string with `why` when none could be kept.
std::string keepDamaged(const std::string& path, int fd, const struct stat& info, std::string& why) {
  bool linking = true;
  for (int n = 1; n <= kDamagedCopies; ++n) {
    std::string kept = path + ".damaged." + std::to_string(n);
    if (linking) {
      if (::link(path.c_str(), kept.c_str()) == 0) return kept;
      if (errno == EEXIST) continue;
      linking = false;  // no hard links here (EPERM, ENOTSUP, EMLINK...)
    }
    const int error = copyFile(fd, static_cast<uint64_t>(info.st_size), kept, info.st_mode);
    if (error == 0) return kept;
    if (error == EEXIST) continue;
    why = systemError(error);
    return std::string();
  }
  why = std::to_string(kDamagedCopies) + " copies of it are kept already";
  return std::string();
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the entries of `dir` durable: a rename or link is on the disk only
// once its directory is. False when the sync fails; a file system that
// cannot sync directories at all counts as done.
bool syncDirectory(const std::string& dir) {
  int fd;
  do {
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  int synced;
  do {
    synced = ::fsync(fd);
  } while (synced == -1 && errno == EINTR);
  const bool done = synced == 0 || errno == EINVAL || errno == EROFS;
  closeDescriptor(fd);
  return done;
}

// A temporary file left by a save that was killed: ".<8 hex digits>.<6
// letters or digits>", the names createTemporary gives beside rule files.
bool isRuleTemporaryName(const char* name) {
  if (std::strlen(name) != 1 + 8 + 1 + 6 || name[0] != '.' || name[9] != '.') return false;
  for (int k = 1; k < 9; ++k) {
    if (!std::isxdigit(static_cast<unsigned char>(name[k]))) return false;
  }
  for (int k = 10; k < 16; ++k) {
    if (!std::isalnum(static_cast<unsigned char>(name[k]))) return false;
  }
  return true;
}

// Removes the temporary files of rule files in `dir` that no save has
// touched for kStaleTemporarySeconds: their saves were killed. A save in
// progress writes its file within that time and renames it at once.
void removeStaleTemporaries(const std::string& dir) {
  DIR* entries = ::opendir(dir.c_str());
  if (entries == nullptr) return;
  const time_t oldest = std::time(nullptr) - kStaleTemporarySeconds;
  const int dirFd = ::dirfd(entries);
  while (const struct dirent* entry = ::readdir(entries)) {
    if (!isRuleTemporaryName(entry->d_name)) continue;
    struct stat info;
    if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
        info.st_mtime < oldest) {
      ::unlinkat(dirFd, entry->d_name, 0);
    }
  }
  ::closedir(entries);
}

// Creates a new temporary file beside `path`, readable and writable by its
// owner and group only (less the umask). -1 when none can be created.
int createTemporary(const std::string& path, std::string& temporary) {
  static std::atomic<uint32_t> counter{0};
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                    (static_cast<uint64_t>(::getpid()) << 32) ^ (counter.fetch_add(1) * 0x9e3779b97f4a7c15ull);
    char suffix[7];
    for (int k = 0; k < 6; ++k, seed /= 62) suffix[k] = digits[seed % 62];
    suffix[6] = '\0';
    temporary = dir + "." + name + "." + suffix;
    int fd;
    do {
      fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Writes the archive of `list` to the new file `fd` and forces it to the
// disk; closes `fd` either way. True when all of it was written and synced;
// else `why` says what failed. The writes hold SIGXFSZ (fdstream.h): at
// the file size limit they fail with EFBIG instead of ending the process.
bool writeTemporary(int fd, const RuleList& list, std::string& why) {
  fdostream out(fd, false);
  errno = 0;
  bool written = static_cast<bool>(out) && writeRuleArchive(out, list) && static_cast<bool>(out.flush());
  // A write sets errno; an encoding that ran out of memory does not.
  if (!written) why = errno != 0 ? systemError(errno) : "out of memory";
  if (written) {
    int synced;
    do {
      synced = ::fsync(fd);
    } while (synced == -1 && errno == EINTR);
    written = synced == 0;
    if (!written) why = systemError(errno);
  }
  out.close();
  return written;
}

enum class Placed { Done, Taken, Failed };

// Writes `list` into a new temporary file beside `path` and puts it at
// `path`: over whatever is there (rename), or with `exclusive` only where
// nothing is (link; Taken when something is). `like`, when given, is the
// file replaced, whose group and access the new one keeps. The caller holds
// the lock of the file at `path`, if there is one; it syncs the directory.
// Failed, with `why`: no temporary file is left.
Placed placeNewFile(const std::string& path, const RuleList& list, const struct stat* like, bool exclusive,
                    std::string& why) {
  const std::string dir = directoryOf(path);
  if (staleTemporarySweeps.claim(dir, SweepSchedule::Clock::now())) removeStaleTemporaries(dir);
  std::string temporary;
  const int temporaryFd = createTemporary(path, temporary);
  if (temporaryFd < 0) {
    why = systemError(errno);
    return Placed::Failed;
  }
  if (like != nullptr) {
    // The replacement keeps the old file's group and its access for owner
    // and group, so the other users of a shared directory keep theirs. A
    // group this process may not give is left as the new file's own.
    if (::fchown(temporaryFd, static_cast<uid_t>(-1), like->st_gid) != 0) {
      // The new file keeps the group it was created with.
    }
    ::fchmod(temporaryFd, like->st_mode & (S_IRWXU | S_IRWXG));
  }
  if (!writeTemporary(temporaryFd, list, why)) {
    ::unlink(temporary.c_str());
    return Placed::Failed;
  }
  Placed placed = Placed::Done;
  if (!exclusive) {
    if (::rename(temporary.c_str(), path.c_str()) != 0) placed = Placed::Failed;
  } else if (::link(temporary.c_str(), path.c_str()) != 0) {
    if (errno == EEXIST) {
      placed = Placed::Taken;
    } else if (errno == EPERM || errno == ENOTSUP || errno == ENOSYS) {
      // A file system without hard links: the file is put in place as any
      // other save does, and only two first saves at the same instant can
      // then lose one of their rules.
      if (::rename(temporary.c_str(), path.c_str()) != 0) placed = Placed::Failed;
      exclusive = false;
    } else {
      placed = Placed::Failed;
    }
  }
  if (placed == Placed::Failed) why = systemError(errno);
  if (placed != Placed::Done || exclusive) ::unlink(temporary.c_str());
  return placed;
}

// What an edit of a rule file's list asks for.
enum class Edit { Write, Remove, Fail };

// The one read-modify-write of a rule file: locks the file at `path` (once,
// for the whole of it), reads its list, lets `edit` change the list, and
// writes the new file in its place or removes the file, before it unlocks.
// `edit` is told whether a file was there; a missing file reads as an empty
// list and is created only where nothing has appeared meanwhile, so that two
// first saves of one file both count. A symlink at `path` reads as no file
// and is replaced. Rules that `edit` puts into the list stay its caller's
// when they are `keep`; every other rule of the list is freed. False when
// the lock is not had within kLockPatience, the file cannot be read or
// written, or `edit` fails; `notes`, when given, say why, and what became of
// a damaged file.
bool updateRuleFile(const std::string& path, const std::function<Edit(RuleList&, bool)>& edit,
                    const SQLRule* keep, StoreNotes* notes = nullptr) {
  StoreNotes unused;
  StoreNotes& said = notes != nullptr ? *notes : unused;
  const Clock::time_point deadline = Clock::now() + kLockPatience;
  for (;;) {
    int fd = -1;
    struct stat info;
    const Opened opened = openLocked(path.c_str(), O_RDWR, deadline, fd, info, said.failure);
    if (opened == Opened::Failed) return false;
    const bool exists = opened == Opened::Locked;
    bool whole = true;
    RuleList* list =
        exists ? readList(fd, static_cast<uint64_t>(info.st_size), &whole) : new (std::nothrow) RuleList();
    Edit what = Edit::Fail;
    said.failure = "out of memory";
    if (list != nullptr) {
      try {
        what = edit(*list, exists);
      } catch (const std::exception&) {  // allocation failure
        what = Edit::Fail;
      }
    }
    if (what == Edit::Fail && list != nullptr && !exists) said.failure = "no rule file";
    // A file not read whole is never replaced by what was read of it
    // without a copy kept beside, when one can be; the new file holds the
    // rules read whole and the edit. One that cannot be kept is named in the
    // notes, and the store goes on: learning must not stop at it.
    std::string kept, notKept;
    const bool damaged = (what == Edit::Write || what == Edit::Remove) && exists && !whole;
    if (damaged) {
      kept = keepDamaged(path, fd, info, notKept);
      // The copy is on the disk before the file it keeps is replaced.
      if (!kept.empty()) syncDirectory(directoryOf(path));
    }
    Placed placed = Placed::Failed;
    if (what == Edit::Write) {
      placed = placeNewFile(path, *list, exists ? &info : nullptr, opened == Opened::Absent, said.failure);
    } else if (what == Edit::Remove && exists) {
      placed = ::unlink(path.c_str()) == 0 ? Placed::Done : Placed::Failed;
      if (placed == Placed::Failed) said.failure = systemError(errno);
    }
    if (damaged) {
      if (placed == Placed::Done) {
        said.damaged = path;
        said.keptAs = kept;
        said.notKept = notKept;
      } else if (!kept.empty()) {
        ::unlink(kept.c_str());  // the damaged file is still at `path`
      }
    }
    freeListExcept(list, keep);
    if (exists) unlockAndClose(fd);
    if (placed == Placed::Taken) {
      // Created meanwhile: merged with, until the deadline.
      if (Clock::now() < deadline) continue;
      said.failure = lockedText();
      return false;
    }
    if (placed != Placed::Done) return false;
    if (!syncDirectory(directoryOf(path))) {
      said.failure = systemError(errno);
      return false;
    }
    said.failure.clear();
    return true;
  }
}

// The first rule of `list` whose template is `templateText`, or end.
RuleList::iterator findTemplate(RuleList& list, const std::string& templateText) {
  return std::find_if(list.begin(), list.end(),
                      [&templateText](const SQLRule* r) { return r->templateText == templateText; });
}

// Puts `rule` into `list` in place of the rule of its template, or at its
// end.
Edit putRule(RuleList& list, SQLRule* rule) {
  auto same = findTemplate(list, rule->templateText);
  if (same != list.end()) {
    delete *same;
    *same = rule;
  } else {
    list.push_back(rule);
  }
  return Edit::Write;
}

}  // namespace

std::string ruleFilePath(const char* rulesDir, const std::string& id) {
  const std::string dir = rulesDir ? rulesDir : "";
  // Refused, not cut: a cut path would name another file, or one outside the
  // directory. The temporary file written beside it must fit as well.
  if (dir.size() + 1 + id.size() + kTemporaryNameExtra >= PATH_MAX) return std::string();
  return dir + "/" + id;
}

RuleList* loadRuleFile(const char* path, RuleFileStamp* stamp, bool* whole) {
  if (path == nullptr || *path == '\0') return nullptr;
  // No lock: every writer replaces the file whole by a rename, so the file
  // opened here is an old or a new one, never one half written.
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat info;
  RuleList* list = nullptr;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    list = readList(fd, static_cast<uint64_t>(info.st_size), whole);
    if (list != nullptr && stamp != nullptr) *stamp = ruleFileStampOf(info);
  }
  closeDescriptor(fd);
  return list;
}

bool saveRuleFile(const char* path, const RuleList& list) {
  if (path == nullptr || *path == '\0') return false;
  // The file is replaced whole, never written in place: whatever stops the
  // save leaves its old content or its new one. The old file's lock is held
  // from before the new file is written until it has taken the old one's
  // place.
  int fd = -1;
  struct stat info;
  std::string why;
  const Opened opened = openLocked(path, O_WRONLY, Clock::now() + kLockPatience, fd, info, why);
  if (opened == Opened::Failed) return false;
  const bool locked = opened == Opened::Locked;
  const Placed placed = placeNewFile(path, list, locked ? &info : nullptr, false, why);
  if (locked) unlockAndClose(fd);
  return placed == Placed::Done && syncDirectory(directoryOf(path));
}

bool storeRule(const char* rulesDir, SQLRule* rule) {
  if (rule == nullptr) return false;
  const std::string path = ruleFilePath(rulesDir, rule->id);
  if (path.empty()) return false;
  return updateRuleFile(
      path, [rule](RuleList& list, bool) { return putRule(list, rule); }, rule);
}

StoreAsSeen storeRuleIfAsSeen(const char* rulesDir, SQLRule* rule, const RuleFileContent& seen,
                              RuleFileContent* found) {
  if (rule == nullptr) return StoreAsSeen::kFailed;
  const std::string path = ruleFilePath(rulesDir, rule->id);
  if (path.empty()) return StoreAsSeen::kFailed;
  bool changed = false;
  RuleFileContent content;
  const bool stored = updateRuleFile(
      path,
      [&](RuleList& list, bool exists) {
        content = exists ? ruleFileContentOf(list) : RuleFileContent();
        changed = exists && !(content == seen);
        if (changed) return Edit::Fail;
        const Edit edit = putRule(list, rule);
        content = ruleFileContentOf(list);
        return edit;
      },
      rule);
  if (found != nullptr && (stored || changed)) *found = content;
  if (changed) return StoreAsSeen::kChanged;
  return stored ? StoreAsSeen::kStored : StoreAsSeen::kFailed;
}

bool widenStoredRule(const char* rulesDir, const SQLRule& learnt, std::unique_ptr<SQLRule>* written,
                     StoreNotes* notes) {
  const std::string path = ruleFilePath(rulesDir, learnt.id);
  if (path.empty()) {
    if (notes != nullptr) notes->failure = systemError(ENAMETOOLONG);
    return false;
  }
  std::unique_ptr<SQLRule> copy;
  const bool stored = updateRuleFile(
      path,
      [&](RuleList& list, bool) {
        auto same = findTemplate(list, learnt.templateText);
        SQLRule* result;
        if (same != list.end()) {
          // The stored rule may be wider than what this learner saw: other
          // processes learn into it, and people edit it.
          widenRule(**same, learnt);
          result = *same;
        } else {
          std::unique_ptr<SQLRule> fresh = copyRule(learnt);
          list.push_back(fresh.get());
          result = fresh.release();  // the list's now, freed with it
        }
        if (written != nullptr) copy = copyRule(*result);
        return Edit::Write;
      },
      nullptr, notes);
  if (stored && written != nullptr) *written = std::move(copy);
  return stored;
}

bool removeRule(const char* rulesDir, SQLRule* rule) {
  if (rule == nullptr) return false;
  const std::string path = ruleFilePath(rulesDir, rule->id);
  if (path.empty()) return false;
  return updateRuleFile(
      path,
      [rule](RuleList& list, bool exists) {
        if (!exists) return Edit::Fail;
        auto same = findTemplate(list, rule->templateText);
        if (same != list.end()) {
          delete *same;
          list.erase(same);
        }
        // A file whose last rule goes (or that held none) is deleted; the
        // lock is still held, so no rule stored meanwhile goes with it.
        return list.empty() ? Edit::Remove : Edit::Write;
      },
      nullptr);
}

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
#include <utility>

#include "odbc/platform/signal_hold.h"
#include "rules/fdstream.h"
#include "rules/file_lock.h"
#include "rules/rule_archive.h"
#include "rules/rule_widen.h"
#include "rules/sweep_schedule.h"

namespace {

// A file that is replaced between the open and the lock is opened again; a
// file replaced this often in a row is given up.
constexpr int kReopens = 5;

// A temporary rule file untouched for this long belongs to a killed save.
constexpr time_t kStaleTemporarySeconds = 5 * 60;

// How often a process looks through a rules directory for such files. A
// directory of 40,000 files takes far longer to list than a save takes, so
// saves list it rarely; a killed save's file goes within ten minutes.
constexpr std::chrono::minutes kSweepInterval{5};
SweepSchedule staleTemporarySweeps(kSweepInterval);

RuleFileStamp stampOf(const struct stat& info) {
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino), static_cast<int64_t>(info.st_size),
          static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
          static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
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
// never waiting for a FIFO's other end) and locks it. Once locked, the
// descriptor must still be the file at `path`: a file removed or replaced in
// the meantime is opened again. Locked: `fd` is open and locked, `info`
// describes it. Absent: nothing stands at `path`. Symlink: a symlink does.
// Failed: anything else (another kind of file, no access, the lock not had).
Opened openLocked(const char* path, int access, int& fd, struct stat& info) {
  for (int round = 0; round < kReopens; ++round) {
    do {
      fd = ::open(path, access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == ENOENT ? Opened::Absent : errno == ELOOP ? Opened::Symlink : Opened::Failed;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      closeDescriptor(fd);
      return Opened::Failed;
    }
    if (!lockFirstByteWithRetries(fd)) return Opened::Failed;  // fd already closed
    struct stat atPath;
    if (::fstat(fd, &info) == 0 && info.st_nlink > 0 && ::lstat(path, &atPath) == 0 &&
        atPath.st_dev == info.st_dev && atPath.st_ino == info.st_ino) {
      return Opened::Locked;
    }
    unlockAndClose(fd);
  }
  return Opened::Failed;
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

// Keeps the damaged file at `path` under a new name beside it, "<id>.damaged.<n>"
// (no rule id, no temporary file's name, so neither a look-up nor a save's
// clean-up takes it), by a second link: the file stays at `path` until a new
// one replaces it. The name, or an empty string when no link could be made.
std::string keepDamaged(const std::string& path) {
  for (int n = 1; n < 100; ++n) {
    std::string kept = path + ".damaged." + std::to_string(n);
    if (::link(path.c_str(), kept.c_str()) == 0) return kept;
    if (errno != EEXIST) break;
  }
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
// disk; closes `fd` either way. True when all of it was written and synced.
bool writeTemporary(int fd, const RuleList& list) {
  // The file size limit ends a process whose write meets it (SIGXFSZ); the
  // store is in the application's process, so the write fails instead.
  SignalHold hold;
  fdostream out(fd, false);
  bool written = static_cast<bool>(out) && writeRuleArchive(out, list);
  written = written && static_cast<bool>(out.flush());
  if (written) {
    int synced;
    do {
      synced = ::fsync(fd);
    } while (synced == -1 && errno == EINTR);
    written = synced == 0;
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
Placed placeNewFile(const std::string& path, const RuleList& list, const struct stat* like, bool exclusive) {
  const std::string dir = directoryOf(path);
  if (staleTemporarySweeps.claim(dir, SweepSchedule::Clock::now())) removeStaleTemporaries(dir);
  std::string temporary;
  const int temporaryFd = createTemporary(path, temporary);
  if (temporaryFd < 0) return Placed::Failed;
  if (like != nullptr) {
    // The replacement keeps the old file's group and its access for owner
    // and group, so the other users of a shared directory keep theirs. A
    // group this process may not give is left as the new file's own.
    if (::fchown(temporaryFd, static_cast<uid_t>(-1), like->st_gid) != 0) {
      // The new file keeps the group it was created with.
    }
    ::fchmod(temporaryFd, like->st_mode & (S_IRWXU | S_IRWXG));
  }
  if (!writeTemporary(temporaryFd, list)) {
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
// the lock is not had, the file cannot be read or written, or `edit` fails.
bool updateRuleFile(const std::string& path, const std::function<Edit(RuleList&, bool)>& edit,
                    const SQLRule* keep, std::string* keptDamaged = nullptr) {
  for (int round = 0; round < kReopens; ++round) {
    int fd = -1;
    struct stat info;
    const Opened opened = openLocked(path.c_str(), O_RDWR, fd, info);
    if (opened == Opened::Failed) return false;
    const bool exists = opened == Opened::Locked;
    bool whole = true;
    RuleList* list =
        exists ? readList(fd, static_cast<uint64_t>(info.st_size), &whole) : new (std::nothrow) RuleList();
    Edit what = Edit::Fail;
    if (list != nullptr) {
      try {
        what = edit(*list, exists);
      } catch (const std::exception&) {  // allocation failure
        what = Edit::Fail;
      }
    }
    // A file not read whole is never replaced by what was read of it: it
    // is kept beside, and the new file holds the rules read whole and the
    // edit.
    std::string damaged;
    if ((what == Edit::Write || what == Edit::Remove) && exists && !whole) {
      damaged = keepDamaged(path);
      if (damaged.empty()) what = Edit::Fail;
    }
    Placed placed = Placed::Failed;
    if (what == Edit::Write) {
      placed = placeNewFile(path, *list, exists ? &info : nullptr, opened == Opened::Absent);
    } else if (what == Edit::Remove && exists) {
      placed = ::unlink(path.c_str()) == 0 ? Placed::Done : Placed::Failed;
    }
    if (!damaged.empty()) {
      if (placed == Placed::Done) {
        if (keptDamaged != nullptr) *keptDamaged = damaged;
      } else {
        ::unlink(damaged.c_str());  // the damaged file is still at `path`
      }
    }
    freeListExcept(list, keep);
    if (exists) unlockAndClose(fd);
    if (placed == Placed::Taken) continue;  // created meanwhile: merge with it
    return placed == Placed::Done && syncDirectory(directoryOf(path));
  }
  return false;
}

// The first rule of `list` whose template is `templateText`, or end.
RuleList::iterator findTemplate(RuleList& list, const std::string& templateText) {
  return std::find_if(list.begin(), list.end(),
                      [&templateText](const SQLRule* r) { return r->templateText == templateText; });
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
    if (list != nullptr && stamp != nullptr) *stamp = stampOf(info);
  }
  closeDescriptor(fd);
  return list;
}

bool ruleFileStamp(const char* path, RuleFileStamp& stamp) {
  struct stat info;
  if (path == nullptr || ::lstat(path, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  stamp = stampOf(info);
  return true;
}

bool saveRuleFile(const char* path, const RuleList& list) {
  if (path == nullptr || *path == '\0') return false;
  // The file is replaced whole, never written in place: whatever stops the
  // save leaves its old content or its new one. The old file's lock is held
  // from before the new file is written until it has taken the old one's
  // place.
  int fd = -1;
  struct stat info;
  const Opened opened = openLocked(path, O_WRONLY, fd, info);
  if (opened == Opened::Failed) return false;
  const bool locked = opened == Opened::Locked;
  const Placed placed = placeNewFile(path, list, locked ? &info : nullptr, false);
  if (locked) unlockAndClose(fd);
  return placed == Placed::Done && syncDirectory(directoryOf(path));
}

bool storeRule(const char* rulesDir, SQLRule* rule) {
  if (rule == nullptr) return false;
  const std::string path = ruleFilePath(rulesDir, rule->id);
  if (path.empty()) return false;
  return updateRuleFile(
      path,
      [rule](RuleList& list, bool) {
        auto same = findTemplate(list, rule->templateText);
        if (same != list.end()) {
          delete *same;
          *same = rule;
        } else {
          list.push_back(rule);
        }
        return Edit::Write;
      },
      rule);
}

bool widenStoredRule(const char* rulesDir, const SQLRule& learnt, std::unique_ptr<SQLRule>* written,
                     std::string* keptDamaged) {
  const std::string path = ruleFilePath(rulesDir, learnt.id);
  if (path.empty()) return false;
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
      nullptr, keptDamaged);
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

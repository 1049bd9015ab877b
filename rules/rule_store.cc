// Rule file store: one file per rule id in a rules directory,
// locked on its first byte while it is read or written.
#include "rules/rule_store.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>

#include "rules/fdstream.h"
#include "rules/file_lock.h"
#include "rules/rule_archive.h"

namespace {

// A file that is replaced between the open and the lock is opened again; a
// file replaced this often in a row is given up.
constexpr int kReopens = 5;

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

enum class Opened { Locked, Absent, Failed };

// Opens the regular file at `path` with `access` (never through a symlink,
// never waiting for a FIFO's other end) and locks it. Once locked, the
// descriptor must still be the file at `path`: a file removed or replaced in
// the meantime is opened again. Locked: `fd` is open and locked, `info`
// describes it. Absent: nothing or a symlink stands at `path`. Failed:
// anything else (another kind of file, no access, the lock not had).
Opened openLocked(const char* path, int access, int& fd, struct stat& info) {
  for (int round = 0; round < kReopens; ++round) {
    do {
      fd = ::open(path, access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return (errno == ENOENT || errno == ELOOP) ? Opened::Absent : Opened::Failed;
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

}  // namespace

std::string ruleFilePath(const char* rulesDir, const std::string& id) {
  const std::string dir = rulesDir ? rulesDir : "";
  // Refused, not cut: a cut path would name another file, or one outside the
  // directory. The temporary file written beside it must fit as well.
  if (dir.size() + 1 + id.size() + kTemporaryNameExtra >= PATH_MAX) return std::string();
  return dir + "/" + id;
}

RuleList* loadRuleFile(const char* path) {
  if (path == nullptr || *path == '\0') return nullptr;
  int fd;
  struct stat info;
  if (openLocked(path, O_RDONLY, fd, info) != Opened::Locked) return nullptr;

  RuleList* list = nullptr;
  {
    fdistream in(fd, false);
    if (in) {
      list = new (std::nothrow) RuleList();
      if (list != nullptr) {
        // Damage is not an error: the list keeps the rules read whole.
        readRuleArchive(in, *list, static_cast<uint64_t>(info.st_size));
      }
    }
    unlockFirstByte(fd);
    in.close();
  }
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
  const Opened opened = openLocked(path, O_WRONLY, fd, info);
  if (opened == Opened::Failed) return false;

  std::string temporary;
  const int temporaryFd = createTemporary(path, temporary);
  bool saved = temporaryFd >= 0;
  if (saved && opened == Opened::Locked) {
    // The replacement keeps the old file's group and its access for owner
    // and group, so the other users of a shared directory keep theirs. A
    // group this process may not give is left as the new file's own.
    if (::fchown(temporaryFd, static_cast<uid_t>(-1), info.st_gid) != 0) {
      // The new file keeps the group it was created with.
    }
    ::fchmod(temporaryFd, info.st_mode & (S_IRWXU | S_IRWXG));
  }
  saved = saved && writeTemporary(temporaryFd, list);
  saved = saved && ::rename(temporary.c_str(), path) == 0;
  if (!saved && temporaryFd >= 0) ::unlink(temporary.c_str());
  if (opened == Opened::Locked) unlockAndClose(fd);
  return saved;
}

bool storeRule(const char* rulesDir, SQLRule* rule) {
  if (rule == nullptr) return false;
  const std::string path = ruleFilePath(rulesDir, rule->id);
  if (path.empty()) return false;
  RuleList* list = loadRuleFile(path.c_str());
  // A rule file that is there but could not be read (still locked, say) may
  // hold other rules and a wider one of this template: it is left as it is.
  struct stat info;
  if (list == nullptr && ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return false;
  try {
    if (list == nullptr || list->empty()) {
      freeRuleList(list);
      list = new (std::nothrow) RuleList();
      if (list == nullptr) return false;
      list->push_back(rule);
    } else {
      auto same = std::find_if(list->begin(), list->end(),
                               [rule](const SQLRule* r) { return r->templateText == rule->templateText; });
      if (same != list->end()) {
        delete *same;
        *same = rule;
      } else {
        list->push_back(rule);
      }
    }
  } catch (const std::exception&) {  // allocation failure
    freeListExcept(list, rule);
    return false;
  }
  const bool result = saveRuleFile(path.c_str(), *list);
  freeListExcept(list, rule);
  return result;
}

bool removeRule(const char* rulesDir, SQLRule* rule) {
  if (rule == nullptr) return false;
  const std::string path = ruleFilePath(rulesDir, rule->id);
  RuleList* list = loadRuleFile(path.c_str());
  if (list == nullptr) return false;
  bool result;
  if (list->empty() || (list->size() == 1 && (*list)[0]->templateText == rule->templateText)) {
    result = ::unlink(path.c_str()) == 0;
  } else {
    auto same = std::find_if(list->begin(), list->end(),
                             [rule](const SQLRule* r) { return r->templateText == rule->templateText; });
    if (same != list->end()) {
      delete *same;
      list->erase(same);
    }
    result = saveRuleFile(path.c_str(), *list);
  }
  freeRuleList(list);
  return result;
}

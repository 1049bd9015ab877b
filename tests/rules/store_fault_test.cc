// Saving a rule file while writes or fsync fail with EIO, a failure no real
// file system here can be made to give on demand, and while an unlink takes
// its time. This program replaces write(), fsync(), flock() and unlink() to
// inject the failures and delays and to record the order of the calls;
// everything else goes straight to the system calls.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <cstring>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "rules/rule_archive.h"
#include "rules/rules.h"
#include "test_util.h"

namespace {
struct Injection {
  bool active = false;
  size_t writeLimit = 0;  // a write moves at most this many bytes (0: all)
  int passWrites = -1;    // writes after this many fail with EIO (-1: none fail)
  bool failFsync = false;
  bool failDirectoryFsync = false;
  int unlinkDelayMillis = 0;  // rule files (not temporary ones) are unlinked this late
  int unlinkStarted = -1;     // a byte is written here as such an unlink starts
  bool failLinks = false;     // link() fails with EPERM, as on a file system without hard links
  // "write", "fsync", "fsync directory", "lock", "unlock", "link", "rename"
  // in order
  std::vector<std::string> calls;
};
Injection g;
}  // namespace

extern "C" ssize_t write(int fd, const void* buf, size_t count) {
  if (g.active && fd > 2) {
    g.calls.push_back("write");
    if (g.passWrites == 0) {
      errno = EIO;
      return -1;
    }
    if (g.passWrites > 0) --g.passWrites;
    if (g.writeLimit != 0 && count > g.writeLimit) count = g.writeLimit;
  }
  return syscall(SYS_write, fd, buf, count);
}

extern "C" int fsync(int fd) {
  struct stat info;
  if (g.active && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    g.calls.push_back("fsync directory");
    if (g.failDirectoryFsync) {
      errno = EIO;
      return -1;
    }
  } else if (g.active) {
    g.calls.push_back("fsync");
    if (g.failFsync) {
      errno = EIO;
      return -1;
    }
  }
  return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int flock(int fd, int operation) {
  if (g.active) g.calls.push_back((operation & LOCK_UN) ? "unlock" : "lock");
  return static_cast<int>(syscall(SYS_flock, fd, operation));
}

extern "C" int unlink(const char* path) {
  const char* slash = strrchr(path, '/');
  if (g.unlinkDelayMillis > 0 && (slash ? slash[1] : path[0]) != '.') {
    if (g.unlinkStarted >= 0 && ::write(g.unlinkStarted, "u", 1) != 1) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(g.unlinkDelayMillis));
  }
  return static_cast<int>(syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}

extern "C" int link(const char* from, const char* to) {
  if (g.active) {
    g.calls.push_back("link");
    if (g.failLinks) {
      errno = EPERM;
      return -1;
    }
  }
  return static_cast<int>(syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0));
}

extern "C" int rename(const char* from, const char* to) {
  if (g.active) g.calls.push_back("rename");
  return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}

namespace {

// Whether `calls` holds `expected` in that order, maybe with others between.
bool inOrder(const std::vector<std::string>& calls, const std::vector<std::string>& expected) {
  auto at = calls.begin();
  for (const std::string& call : expected) {
    at = std::find(at, calls.end(), call);
    if (at == calls.end()) return false;
    ++at;
  }
  return true;
}

TEST(RuleStoreFaults, FailedSaveKeepsTheFileAndWritesNothingAfterUnlocking) {
  struct Case {
    const char* name;
    size_t writeLimit;
    int passWrites;
    bool failFsync;
    bool saved;
  };
  const Case cases[] = {
      {"no failure", 0, -1, false, true},
      {"first write fails", 0, 0, false, false},
      {"short write, then a failure", 1000, 1, false, false},
      {"fsync fails", 0, -1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("f");
    ASSERT_TRUE(saveStatements(path, {"a = 1"}));
    const std::string before = readFile(path);
    // More than one buffer of 4096 bytes.
    SQLRule wide(("s = '" + std::string(6000, 'w') + "'").c_str());
    RuleList list{&wide};

    g = Injection();
    g.writeLimit = c.writeLimit;
    g.passWrites = c.passWrites;
    g.failFsync = c.failFsync;
    g.active = true;
    const bool saved = saveRuleFile(path.c_str(), list);
    g.active = false;

    EXPECT_EQ(saved, c.saved);
    EXPECT_EQ(readFile(path), c.saved ? encodeRuleArchive(list) : before);
    const auto unlock = std::find(g.calls.begin(), g.calls.end(), "unlock");
    ASSERT_NE(unlock, g.calls.end());
    EXPECT_EQ(std::find(unlock, g.calls.end(), "write"), g.calls.end());
    EXPECT_EQ(std::find(unlock, g.calls.end(), "fsync"), g.calls.end());
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      EXPECT_EQ(entry.path().filename(), "f");  // no temporary file left
    }
  }
}

// Every kind of save syncs the directory once its new file is in place (a
// rename is durable only then), outside the lock; a failed directory sync
// is a failed save.
TEST(RuleStoreFaults, SavesSyncTheDirectoryAfterPlacingTheFile) {
  struct Case {
    const char* name;
    std::function<bool(const TempDir&)> save;
  };
  const Case cases[] = {
      {"saveRuleFile", [](const TempDir& dir) { return saveStatements(dir.file("f"), {"a = 1"}); }},
      {"storeRule", [](const TempDir& dir) {
         SQLRule rule("a = 1");
         return storeRule(dir.c_str(), &rule);
       }},
      {"widenStoredRule", [](const TempDir& dir) { return widenStoredRule(dir.c_str(), SQLRule("a = 1")); }},
      {"removeRule", [](const TempDir& dir) {
         SQLRule rule("a = 1");
         return storeRule(dir.c_str(), &rule) && (g.active = true, removeRule(dir.c_str(), &rule));
       }},
  };
  for (const Case& c : cases) {
    for (bool fail : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (fail ? ", directory sync fails" : ""));
      TempDir dir;
      g = Injection();
      g.failDirectoryFsync = fail;
      g.active = std::string(c.name) != "removeRule";  // its store comes first
      const bool saved = c.save(dir);
      g.active = false;
      EXPECT_EQ(saved, !fail);
      ASSERT_FALSE(g.calls.empty());
      EXPECT_EQ(g.calls.back(), "fsync directory");
      const auto unlock = std::find(g.calls.begin(), g.calls.end(), "unlock");
      if (unlock != g.calls.end()) {
        EXPECT_EQ(std::find(g.calls.begin(), unlock, "fsync directory"), unlock);
      }
    }
  }
}

// Where the file system makes no hard links, a damaged file is kept by a
// copy of its bytes, written and synced, with its directory entry, before
// the file is replaced; learning goes on.
TEST(RuleStoreFaults, DamagedFileIsCopiedWhereNoLinkCanBeMade) {
  TempDir dir;
  SQLRule rule("x = 1");
  const std::string path = ruleFilePath(dir.c_str(), rule.id);
  ASSERT_TRUE(saveStatements(path, {"x = 1"}));
  const std::string whole = readFile(path);
  const std::string damaged = whole.substr(0, whole.size() - 10);
  writeFile(path, damaged);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);

  g = Injection();
  g.failLinks = true;
  g.active = true;
  StoreNotes notes;
  const bool stored = widenStoredRule(dir.c_str(), SQLRule("x = 2"), nullptr, &notes);
  g.active = false;
  ASSERT_TRUE(stored) << notes.failure;
  EXPECT_EQ(notes.damaged, path);
  EXPECT_EQ(notes.keptAs, path + ".damaged.1");
  EXPECT_EQ(readFile(path + ".damaged.1"), damaged);
  struct stat info;
  ASSERT_EQ(stat((path + ".damaged.1").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);  // no more access than the file had
  EXPECT_TRUE(inOrder(g.calls, {"link", "write", "fsync", "fsync directory", "rename"}));
  EXPECT_EQ(templatesIn(path), std::vector<std::string>{"x = 0"});
}

// The file's last rule is removed while another process stores a rule of a
// second template into the same file: the store waits for the removal's
// lock, which the removal holds until the file is gone, and then creates
// the file anew. Its rule is never deleted with the other.
TEST(RuleStoreFaults, RemovalKeepsARuleStoredWhileItUnlinks) {
  TempDir dir;
  // Two templates with one CRC-32, so one rule file.
  SQLRule removed("select a as guszrictzu from t where a = 1");
  SQLRule stored("select a as kpgfslzdni from t where a = 1");
  ASSERT_EQ(removed.id, stored.id);
  ASSERT_TRUE(storeRule(dir.c_str(), &removed));
  int started[2];
  ASSERT_EQ(pipe(started), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    g.unlinkDelayMillis = 400;  // well within the store's 750 ms of retries
    g.unlinkStarted = started[1];
    _exit(removeRule(dir.c_str(), &removed) ? 0 : 1);
  }
  close(started[1]);
  char byte;
  ASSERT_EQ(read(started[0], &byte, 1), 1);  // the removal is unlinking now
  close(started[0]);
  EXPECT_TRUE(storeRule(dir.c_str(), &stored));
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(templatesIn(ruleFilePath(dir.c_str(), stored.id)), std::vector<std::string>{stored.templateText});
}

}  // namespace

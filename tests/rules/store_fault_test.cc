// Saving a rule file while writes or fsync fail with EIO, a failure no real
// file system here can be made to give on demand. This program replaces
// write(), fsync() and flock() to inject the failures and to record the
// order of the calls; everything else goes straight to the system calls.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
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
  std::vector<std::string> calls;  // "write", "fsync", "lock", "unlock" in order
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
  if (g.active) {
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

namespace {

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

}  // namespace

// The rule file store, with its lock on byte 0 held by another
// process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "rules/file_lock.h"
#include "rules/rule_archive.h"
#include "rules/rules.h"
#include "lock_holder_process.h"
#include "test_util.h"

namespace {

using Clock = std::chrono::steady_clock;

long long millisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(RuleFilePath, WholeOrRefused) {
  EXPECT_EQ(ruleFilePath("/var/rules", "1178090d"), "/var/rules/1178090d");
  EXPECT_EQ(ruleFilePath("", "1178090d"), "/1178090d");
  for (size_t length : {size_t{247}, size_t{300}, kMaxRulesDirLength}) {
    const std::string dir(length, 'd');
    EXPECT_EQ(ruleFilePath(dir.c_str(), "1178090d"), dir + "/1178090d") << length;
  }
  // Too long for a path: refused, never cut.
  const std::string tooLong(kMaxRulesDirLength + 1, 'd');
  EXPECT_EQ(ruleFilePath(tooLong.c_str(), "1178090d"), "");
  SQLRule rule("SELECT 0");
  EXPECT_FALSE(storeRule(tooLong.c_str(), &rule));
  EXPECT_FALSE(removeRule(tooLong.c_str(), &rule));
  RuleList empty;
  EXPECT_FALSE(saveRuleFile("", empty));
}

TEST(RuleStore, LoadMissingFileIsNull) {
  TempDir dir;
  EXPECT_EQ(loadRuleFile(dir.file("nope").c_str()), nullptr);
  EXPECT_EQ(loadRuleFile(nullptr), nullptr);
}

TEST(RuleStore, SaveIntoMissingDirectoryFails) {
  TempDir dir;
  RuleList empty;
  EXPECT_FALSE(saveRuleFile(dir.file("no/such/file").c_str(), empty));
}

TEST(RuleStore, SaveAndLoadEmptyListAndEmptyFile) {
  TempDir dir;
  const std::string path = dir.file("empty");
  RuleList empty;
  ASSERT_TRUE(saveRuleFile(path.c_str(), empty));
  EXPECT_EQ(readFile(path).size(), 41u);
  ListPtr list = load(path);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());

  writeFile(path, "");
  list = load(path);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
}

TEST(RuleStore, SaveReplacesLongerContent) {
  TempDir dir;
  const std::string path = dir.file("f");
  writeFile(path, std::string(10000, 'z'));
  RuleList empty;
  ASSERT_TRUE(saveRuleFile(path.c_str(), empty));
  EXPECT_EQ(readFile(path).size(), 41u);
}

TEST(RuleStore, StoreCreatesFileWithOneRule) {
  TempDir dir;
  const mode_t old = umask(027);
  SQLRule rule("SELECT * FROM t WHERE id = 42");
  const bool stored = storeRule(dir.c_str(), &rule);
  umask(old);
  ASSERT_TRUE(stored);
  const std::string path = dir.file(rule.id);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  RuleList one{&rule};
  EXPECT_EQ(readFile(path), encodeRuleArchive(one));
  EXPECT_EQ(templatesIn(path), std::vector<std::string>{"SELECT * FROM t WHERE id = 0"});
}

TEST(RuleStore, StoreReplacesSameTemplateKeepingOrder) {
  TempDir dir;
  SQLRule rule("x = 5");
  const std::string path = dir.file(rule.id);
  // Rules of other templates in the same file (as if their crc collided).
  ASSERT_TRUE(saveStatements(path, {"a = 1", "x = 7", "b = 'q'"}));
  SQLRule widened("x = 9");
  widened.variables.begin()->second.hasMin = false;
  ASSERT_TRUE(storeRule(dir.c_str(), &widened));
  ListPtr list = load(path);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0]->templateText, "a = 0");
  EXPECT_EQ((*list)[1]->templateText, "x = 0");
  EXPECT_FALSE((*list)[1]->variables.begin()->second.hasMin);
  EXPECT_EQ((*list)[1]->variables.begin()->second.max, 9.0f);
  EXPECT_EQ((*list)[2]->templateText, "b = 'a'");
}

TEST(RuleStore, StoreAddsAfterOtherTemplates) {
  TempDir dir;
  SQLRule rule("x = 5");
  const std::string path = dir.file(rule.id);
  ASSERT_TRUE(saveStatements(path, {"a = 1", "b = 2"}));
  ASSERT_TRUE(storeRule(dir.c_str(), &rule));
  EXPECT_EQ(templatesIn(path), (std::vector<std::string>{"a = 0", "b = 0", "x = 0"}));
  // The caller's rule is still the caller's and intact.
  EXPECT_EQ(rule.templateText, "x = 0");
}

// A file that cannot be read whole is kept beside under a name that is no
// rule id, byte for byte, and the new file holds the rules read whole
// before the damage with the stored one.
TEST(RuleStore, StoreIntoDamagedFileKeepsIt) {
  SQLRule a("a = 1"), b("b = 2");
  RuleList two{&a, &b};
  const std::string good = encodeRuleArchive(two);
  std::string overwritten = good;
  overwritten.replace(kRuleArchiveHeaderSize, 20, std::string(20, '\xff'));
  std::string noise;
  for (int k = 0; k < 300; ++k) noise.push_back(static_cast<char>((k * 7919 + 13) % 251));
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> after;  // templates of the new file
  };
  const Case cases[] = {
      {"cut inside the second rule", good.substr(0, good.size() - 3), {"a = 0", "x = 0"}},
      {"cut by 10 bytes", good.substr(0, good.size() - 10), {"a = 0", "x = 0"}},
      {"20 bytes after the header overwritten", overwritten, {"x = 0"}},
      {"300 bytes of noise", noise, {"x = 0"}},
      {"no bytes at all", "", {"x = 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool learning : {false, true}) {
      TempDir dir;
      SQLRule rule("x = 5");
      const std::string path = dir.file(rule.id);
      writeFile(path, c.bytes);
      StoreNotes notes;
      ASSERT_TRUE(learning ? widenStoredRule(dir.c_str(), rule, nullptr, &notes) : storeRule(dir.c_str(), &rule));
      if (learning) {
        EXPECT_EQ(notes.damaged, path);
        EXPECT_EQ(notes.keptAs, path + ".damaged.1");
      }
      EXPECT_EQ(readFile(path + ".damaged.1"), c.bytes);
      EXPECT_EQ(templatesIn(path), c.after);
      RuleList whole;
      EXPECT_TRUE(readRuleArchive(readFile(path).data(), readFile(path).size(), whole));
      for (SQLRule* r : whole) delete r;
      // A file read whole is replaced, and nothing more is kept beside.
      notes = StoreNotes();
      ASSERT_TRUE(widenStoredRule(dir.c_str(), SQLRule("x = 6"), nullptr, &notes));
      EXPECT_EQ(notes.keptAs, "");
      EXPECT_FALSE(std::filesystem::exists(path + ".damaged.2"));
    }
  }
}

// A damaged file that a store cannot replace (the new file cannot be
// written: a file size limit) stays where it is, and no copy is left beside.
TEST(RuleStore, DamagedFileThatCannotBeReplacedStays) {
  TempDir dir;
  SQLRule rule("x = 5");
  const std::string path = dir.file(rule.id);
  writeFile(path, "garbage");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16, 16};  // no room for a rule file
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(99);
    StoreNotes notes;
    const bool stored = widenStoredRule(dir.c_str(), rule, nullptr, &notes);
    _exit(stored ? 1 : !notes.damaged.empty() || !notes.keptAs.empty() ? 2 : notes.failure != "File too large" ? 3 : 0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile(path), "garbage");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(RuleStore, StoreIntoMissingDirectoryFails) {
  TempDir dir;
  SQLRule rule("x = 5");
  EXPECT_FALSE(storeRule(dir.file("missing").c_str(), &rule));
}

TEST(RuleStore, RemoveOnlyRuleDeletesFile) {
  TempDir dir;
  SQLRule rule("x = 5");
  ASSERT_TRUE(storeRule(dir.c_str(), &rule));
  const std::string path = dir.file(rule.id);
  ASSERT_TRUE(std::filesystem::exists(path));
  SQLRule other("x = 123");  // same template, other value
  EXPECT_TRUE(removeRule(dir.c_str(), &other));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(removeRule(dir.c_str(), &other));  // missing file
}

TEST(RuleStore, RemoveOneOfTwo) {
  TempDir dir;
  SQLRule rule("x = 5");
  const std::string path = dir.file(rule.id);
  ASSERT_TRUE(saveStatements(path, {"x = 1", "a = 1"}));
  EXPECT_TRUE(removeRule(dir.c_str(), &rule));
  EXPECT_EQ(templatesIn(path), std::vector<std::string>{"a = 0"});
}

TEST(RuleStore, RemoveTemplateNotInFileRewritesUnchanged) {
  TempDir dir;
  SQLRule rule("x = 5");
  const std::string path = dir.file(rule.id);
  ASSERT_TRUE(saveStatements(path, {"a = 1", "b = 1"}));
  const std::string before = readFile(path);
  EXPECT_TRUE(removeRule(dir.c_str(), &rule));
  EXPECT_EQ(readFile(path), before);
  // Also a single rule of another template stays.
  ASSERT_TRUE(saveStatements(path, {"a = 1"}));
  EXPECT_TRUE(removeRule(dir.c_str(), &rule));
  EXPECT_EQ(templatesIn(path), std::vector<std::string>{"a = 0"});
}

TEST(RuleStore, RemoveFromFileThatReadsEmptyDeletesItKeepingItsBytes) {
  TempDir dir;
  SQLRule rule("x = 5");
  const std::string path = dir.file(rule.id);
  writeFile(path, "not an archive");
  EXPECT_TRUE(removeRule(dir.c_str(), &rule));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(readFile(path + ".damaged.1"), "not an archive");
}

TEST(RuleStore, LongDirectoryKeepsTheWholeFileName) {
  TempDir dir;
  // Directories whose full paths pass 255 characters, where names were once
  // cut: the file is stored and found under its whole name.
  std::string deep = dir.path();
  for (size_t length : {size_t{250}, size_t{300}}) {
    while (deep.size() < length) {
      const size_t add = std::min<size_t>(100, length - deep.size() - 1);
      deep += "/" + std::string(add, 'p');
      ASSERT_TRUE(std::filesystem::create_directory(deep));
    }
    ASSERT_EQ(deep.size(), length);
    SQLRule rule("SELECT 0");
    ASSERT_TRUE(storeRule(deep.c_str(), &rule));
    EXPECT_EQ(templatesIn(deep + "/1178090d"), std::vector<std::string>{"SELECT 0"});
    EXPECT_TRUE(removeRule(deep.c_str(), &rule));
    EXPECT_FALSE(std::filesystem::exists(deep + "/1178090d"));
  }
}

TEST(RuleStore, LockHeldOnAnotherDescriptorOfThisProcess) {
  TempDir dir;
  const std::string path = dir.file("f");
  RuleList empty;
  ASSERT_TRUE(saveRuleFile(path.c_str(), empty));
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(tryLockFirstByte(fd));
  const auto start = Clock::now();
  EXPECT_FALSE(saveRuleFile(path.c_str(), empty));
  EXPECT_GE(millisSince(start), 700);
  unlockFirstByte(fd);
  close(fd);
  EXPECT_TRUE(saveRuleFile(path.c_str(), empty));
}

// Saves replace the file whole, so a reader needs no lock: a load while a
// writer holds the lock reads the file as it is, at once.
TEST(RuleStoreLock, LoadDoesNotWaitForTheLock) {
  TempDir dir;
  SQLRule rule("x = 5");
  ASSERT_TRUE(storeRule(dir.c_str(), &rule));
  const std::string path = dir.file(rule.id);
  LockHolder holder(path, 30000);  // killed at the end of the test
  ASSERT_TRUE(holder.started());
  ASSERT_EQ(holder.line(), "locked");
  const auto start = Clock::now();
  ListPtr list = load(path);
  EXPECT_LT(millisSince(start), 250);  // not even the first retry's sleep
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0]->templateText, "x = 0");
}

TEST(RuleStoreLock, SaveGivesUpAndLeavesFileUnchanged) {
  TempDir dir;
  SQLRule rule("x = 5");
  ASSERT_TRUE(storeRule(dir.c_str(), &rule));
  const std::string path = dir.file(rule.id);
  const std::string before = readFile(path);
  LockHolder holder(path, 30000);  // killed at the end of the test
  ASSERT_EQ(holder.line(), "locked");
  RuleList empty;
  EXPECT_FALSE(saveRuleFile(path.c_str(), empty));
  EXPECT_EQ(readFile(path), before);
  SQLRule other("x = 7");
  other.variables.begin()->second.hasMin = false;
  EXPECT_FALSE(storeRule(dir.c_str(), &other));
  EXPECT_FALSE(removeRule(dir.c_str(), &rule));
  EXPECT_EQ(readFile(path), before);
}

// The holder lets go after the store has given up reading but before it
// would give up writing: a file that could not be read is not replaced by
// one holding only the new rule.
TEST(RuleStoreLock, StoreThatCannotReadTheFileLeavesIt) {
  TempDir dir;
  SQLRule rule("x = 5");
  SQLRule neighbour("y = 5");  // another template in the same file
  const std::string path = dir.file(rule.id);
  RuleList both{&rule, &neighbour};
  ASSERT_TRUE(saveRuleFile(path.c_str(), both));
  const std::string before = readFile(path);
  LockHolder holder(path, 1100);
  ASSERT_EQ(holder.line(), "locked");
  SQLRule narrower("x = 7");
  EXPECT_FALSE(storeRule(dir.c_str(), &narrower));
  EXPECT_EQ(readFile(path), before);
}

TEST(RuleStoreLock, StoreSucceedsWhenTheLockIsReleasedInBetween) {
  TempDir dir;
  SQLRule rule("x = 5");
  ASSERT_TRUE(storeRule(dir.c_str(), &rule));
  const std::string path = dir.file(rule.id);
  LockHolder holder(path, 100);
  ASSERT_EQ(holder.line(), "locked");
  SQLRule other("x = 7");
  other.variables.begin()->second.hasMax = false;
  ASSERT_TRUE(storeRule(dir.c_str(), &other));
  ListPtr list = load(path);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_FALSE((*list)[0]->variables.begin()->second.hasMax);
}

}  // namespace

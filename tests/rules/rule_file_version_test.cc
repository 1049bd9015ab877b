// Telling versions of a rule file apart: stamps that cannot tell a change
// (equal on purpose, as two saves in one tick of a coarse file system
// leave them), the content that can, and the viewer's store that compares
// it under the file's lock with a second writer in between.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "rules/rules.h"
#include "lock_holder_process.h"
#include "test_util.h"

namespace {

constexpr int64_t kSecond = 1'000'000'000;

// A stamp of a file last changed at `changed`, taken at `taken`.
RuleFileStamp stampAt(int64_t changed, int64_t taken) {
  RuleFileStamp stamp;
  stamp.device = 1;
  stamp.inode = 42;
  stamp.size = 131;
  stamp.modified = changed - kSecond;
  stamp.changed = changed;
  stamp.taken = taken;
  return stamp;
}

TEST(RuleFileVersion, EqualStampsTakenTooCloseToTheChangeProveNothing) {
  const int64_t t = 1'700'000'000 * kSecond;
  struct Case {
    const char* name;
    RuleFileStamp read;
    RuleFileStamp now;
    bool mayHaveChanged;
  };
  RuleFileStamp otherInode = stampAt(t, t + 5 * kSecond);
  otherInode.inode = 43;
  RuleFileStamp otherSize = stampAt(t, t + 5 * kSecond);
  otherSize.size = 132;
  RuleFileStamp modifiedLater = stampAt(t, t + 5 * kSecond);
  modifiedLater.modified = t + 1;
  RuleFileStamp modifiedInFuture = stampAt(t, t + 5 * kSecond);
  modifiedInFuture.modified = t + 9 * kSecond;
  const Case cases[] = {
      {"equal, read 5 s after the change", stampAt(t, t + 5 * kSecond), stampAt(t, t + 60 * kSecond), false},
      {"equal, read just past the granularity", stampAt(t, t + kFileTimeGranularityNs), stampAt(t, t), false},
      {"equal, read in the same tick", stampAt(t, t + 4'000'000), stampAt(t, t + 60 * kSecond), true},
      {"equal, read 1.9 s after the change", stampAt(t, t + 19 * kSecond / 10), stampAt(t, t), true},
      {"equal, file time after the read (clock skew)", stampAt(t + kSecond, t), stampAt(t + kSecond, t), true},
      {"modified time ahead of the read", modifiedInFuture, modifiedInFuture, true},
      {"another inode", stampAt(t, t + 5 * kSecond), otherInode, true},
      {"another size", stampAt(t, t + 5 * kSecond), otherSize, true},
      {"modified later", stampAt(t, t + 5 * kSecond), modifiedLater, true},
      {"changed later", stampAt(t, t + 5 * kSecond), stampAt(t + 1, t + 5 * kSecond), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ruleFileMayHaveChanged(c.read, c.now), c.mayHaveChanged) << c.name;
  }
}

TEST(RuleFileVersion, LookTellsARuleFileFromNothingAndFromOtherFiles) {
  TempDir dir;
  writeFile(dir.file("rule"), "x");
  ASSERT_EQ(symlink("rule", dir.file("link").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
  struct Case {
    std::string path;
    RuleFileLook look;
  };
  const Case cases[] = {
      {dir.file("rule"), RuleFileLook::kRuleFile},  {dir.file("link"), RuleFileLook::kOtherFile},
      {dir.file("folder"), RuleFileLook::kOtherFile}, {dir.file("missing"), RuleFileLook::kNone},
      {dir.file("rule/below"), RuleFileLook::kNone},   {std::string(5000, 'a'), RuleFileLook::kUnknown},
  };
  for (const Case& c : cases) {
    RuleFileStamp stamp;
    EXPECT_EQ(lookAtRuleFile(c.path.c_str(), stamp), c.look) << c.path.substr(0, 80);
  }
  // A fresh file's stamp is taken within the granularity of its change.
  RuleFileStamp stamp;
  ASSERT_EQ(lookAtRuleFile(dir.file("rule").c_str(), stamp), RuleFileLook::kRuleFile);
  EXPECT_EQ(stamp.size, 1);
  EXPECT_TRUE(ruleFileMayHaveChanged(stamp, stamp));
}

TEST(RuleFileVersion, ContentShowsAChangedRuleButNotOtherBytes) {
  SQLRule a("SELECT v FROM t WHERE v = 1");
  SQLRule b("SELECT w FROM t WHERE w = 1");
  SQLRule wider("SELECT v FROM t WHERE v = 1");
  wider.learn(SQLRule("SELECT v FROM t WHERE v = 2"), false);
  const RuleFileContent content = ruleFileContentOf(RuleList{&a, &b});
  EXPECT_TRUE(content.read);
  EXPECT_EQ(content, ruleFileContentOf(RuleList{&a, &b}));
  EXPECT_NE(content, ruleFileContentOf(RuleList{&wider, &b}));  // same size: [1, 1] -> [1, 2]
  EXPECT_NE(content, ruleFileContentOf(RuleList{&b, &a}));
  EXPECT_NE(content, ruleFileContentOf(RuleList{&a}));
  EXPECT_NE(content, RuleFileContent());

  // Bytes after the last rule are not read, so they are no change.
  TempDir dir;
  ASSERT_TRUE(saveRuleFile(dir.file(a.id).c_str(), RuleList{&a, &b}));
  writeFile(dir.file(a.id), readFile(dir.file(a.id)) + "trailing");
  ListPtr list = load(dir.file(a.id));
  ASSERT_TRUE(list);
  EXPECT_EQ(ruleFileContentOf(*list), content);
}

// The viewer's save: it stores only while the file holds what it read.
TEST(StoreRuleIfAsSeen, StoresOnlyOverWhatWasSeen) {
  TempDir dir;
  SQLRule learnt("SELECT v FROM t WHERE v = 1");
  ASSERT_TRUE(widenStoredRule(dir.c_str(), learnt));
  const std::string path = dir.file(learnt.id);
  RuleFileContent seen;
  {
    ListPtr list = load(path);
    seen = ruleFileContentOf(*list);
  }

  // As seen: stored, and `found` is what the new file holds.
  SQLRule edited("SELECT v FROM t WHERE v = 7");
  RuleFileContent found;
  ASSERT_EQ(storeRuleIfAsSeen(dir.c_str(), &edited, seen, &found), StoreAsSeen::kStored);
  ListPtr now = load(path);
  EXPECT_EQ(found, ruleFileContentOf(*now));
  EXPECT_EQ((*now)[0]->variables.begin()->second.min, 7);
  seen = found;

  // A learner widened it since: nothing written, `found` is the learner's.
  ASSERT_TRUE(widenStoredRule(dir.c_str(), SQLRule("SELECT v FROM t WHERE v = 9")));
  const std::string learners = readFile(path);
  SQLRule again("SELECT v FROM t WHERE v = 8");
  ASSERT_EQ(storeRuleIfAsSeen(dir.c_str(), &again, seen, &found), StoreAsSeen::kChanged);
  EXPECT_EQ(readFile(path), learners);
  now = load(path);
  EXPECT_EQ(found, ruleFileContentOf(*now));
  // The user chose to overwrite what was found: that is expected now.
  EXPECT_EQ(storeRuleIfAsSeen(dir.c_str(), &again, found, &found), StoreAsSeen::kStored);

  // A file seen absent that is there now; one gone since takes nothing.
  SQLRule other("SELECT w FROM u WHERE w = 1");
  ASSERT_TRUE(widenStoredRule(dir.c_str(), other));
  EXPECT_EQ(storeRuleIfAsSeen(dir.c_str(), &other, RuleFileContent(), &found), StoreAsSeen::kChanged);
  ASSERT_EQ(unlink(dir.file(other.id).c_str()), 0);
  EXPECT_EQ(storeRuleIfAsSeen(dir.c_str(), &other, seen, &found), StoreAsSeen::kStored);
  EXPECT_EQ(templatesIn(dir.file(other.id)), std::vector<std::string>{other.templateText});
}

// The comparison is made under the lock: a writer that holds the file's
// lock when the store starts and replaces the file before it lets go is
// found, however the file looked before the store waited.
TEST(StoreRuleIfAsSeen, FindsTheWriterItWaitedFor) {
  TempDir dir;
  SQLRule learnt("SELECT v FROM t WHERE v = 1");
  ASSERT_TRUE(widenStoredRule(dir.c_str(), learnt));
  const std::string path = dir.file(learnt.id);
  ListPtr read = load(path);
  const RuleFileContent seen = ruleFileContentOf(*read);

  // The learner's version, written aside and renamed over the file while
  // it holds the lock, as a store does.
  TempDir aside;
  ASSERT_TRUE(widenStoredRule(aside.c_str(), learnt));
  ASSERT_TRUE(widenStoredRule(aside.c_str(), SQLRule("SELECT v FROM t WHERE v = 2")));
  const std::string replacement = dir.file("replacement");
  writeFile(replacement, readFile(aside.file(learnt.id)));
  const std::string learners = readFile(replacement);
  LockHolder holder(path, 300, {"replace", replacement});
  ASSERT_EQ(holder.line(), "locked");

  SQLRule edited("SELECT v FROM t WHERE v = 7");
  RuleFileContent found;
  EXPECT_EQ(storeRuleIfAsSeen(dir.c_str(), &edited, seen, &found), StoreAsSeen::kChanged);
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_EQ(readFile(path), learners);
  ListPtr now = load(path);
  EXPECT_EQ(found, ruleFileContentOf(*now));
}

}  // namespace

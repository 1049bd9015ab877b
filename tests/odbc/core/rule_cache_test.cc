#include "odbc/core/rule_cache.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "odbc/platform/locks.h"
#include "rules/rules.h"

namespace {

namespace fs = std::filesystem;

// The table lives as long as the process, so every test names directories
// of its own.
class RuleCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/rule_cache_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_TRUE(attachRuleCache(dir_, lock_, rules_));
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string ruleFile(const SQLRule& rule) const { return dir_ + "/" + rule.id; }

  // Writes `rules` as the content of `file`; the rules stay the caller's.
  void saveFile(const std::string& file, std::initializer_list<SQLRule*> rules) {
    ASSERT_TRUE(saveRuleFile(file.c_str(), RuleList(rules)));
  }

  // What the cache remembers of the rule file of `id` becomes the file's
  // stamp now, taken `after` its last change: equal stamps on purpose, as
  // a read between two saves in one tick of a coarse file system leaves
  // them (same size, the inode used again).
  void rememberAsRead(const std::string& id, int64_t after) {
    RuleFileStamp now;
    ASSERT_EQ(lookAtRuleFile((dir_ + "/" + id).c_str(), now), RuleFileLook::kRuleFile);
    now.taken = std::max(now.modified, now.changed) + after;
    rules_->fileStamps[id] = now;
  }
  // As if the cache had read the file long after it was written.
  void settle(const std::string& id) { rememberAsRead(id, 3 * kFileTimeGranularityNs); }

  std::string dir_;
  CriticalSection* lock_ = nullptr;
  RuleMap* rules_ = nullptr;
};

TEST_F(RuleCacheTest, SameTextSharesOneCacheOtherTextGetsItsOwn) {
  CriticalSection* lock = nullptr;
  RuleMap* rules = nullptr;
  ASSERT_TRUE(attachRuleCache(dir_, lock, rules));
  EXPECT_EQ(lock, lock_);
  EXPECT_EQ(rules, rules_);

  // The same folder written another way is another cache with another lock.
  std::string upper = dir_;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  for (const std::string& other : {upper, dir_ + "/", dir_ + "/."}) {
    ASSERT_TRUE(attachRuleCache(other, lock, rules)) << other;
    EXPECT_NE(lock, lock_) << other;
    EXPECT_NE(rules, rules_) << other;
  }
}

TEST_F(RuleCacheTest, ConnectionsAttachingAtOnceShareOneNewCache) {
  const std::string fresh = dir_ + "/concurrent";
  constexpr int kThreads = 8;
  std::vector<RuleMap*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      CriticalSection* lock = nullptr;
      RuleMap* rules = nullptr;
      if (attachRuleCache(fresh, lock, rules)) seen[i] = rules;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(std::set<RuleMap*>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_NE(seen[0], nullptr);
}

TEST_F(RuleCacheTest, LearntRuleIsWrittenNotCachedThenFoundInItsFile) {
  SQLRule parsed("SELECT name FROM users WHERE id = 42");
  EXPECT_EQ(findCachedRule(rules_, dir_, parsed), nullptr);

  learnUncachedRule(rules_, dir_, parsed);
  EXPECT_TRUE(fs::exists(ruleFile(parsed)));
  EXPECT_TRUE(rules_->empty());

  SQLRule again("SELECT name FROM users WHERE id = 7");
  SQLRule* found = findCachedRule(rules_, dir_, again);
  ASSERT_NE(found, nullptr);
  EXPECT_NE(found, &again);
  EXPECT_EQ(found->templateText, parsed.templateText);

  // Cached now: the file is not needed again, and learning writes nothing.
  fs::remove(ruleFile(parsed));
  EXPECT_EQ(findCachedRule(rules_, dir_, again), found);
  learnUncachedRule(rules_, dir_, again);
  EXPECT_FALSE(fs::exists(ruleFile(parsed)));
}

TEST_F(RuleCacheTest, OneFileWithTwoTemplatesCachesBoth) {
  // Two templates whose CRC-32 is the same: their rules share one file.
  SQLRule first("select a as guszrictzu from t where a = 1");
  SQLRule second("select a as kpgfslzdni from t where a = 2");
  ASSERT_EQ(first.id, second.id);
  const std::string file = ruleFile(first);

  // The second template misses, and the miss is not remembered: once the
  // file holds it, the next look-up finds it, while the template already
  // cached keeps its rule.
  saveFile(file, {&first});
  EXPECT_EQ(findCachedRule(rules_, dir_, second), nullptr);
  ASSERT_EQ(rules_->size(), 1u);
  SQLRule* cachedFirst = rules_->at(first.templateText);
  saveFile(file, {&first, &second});
  SQLRule* cachedSecond = findCachedRule(rules_, dir_, second);
  ASSERT_NE(cachedSecond, nullptr);
  EXPECT_EQ(cachedSecond->templateText, second.templateText);
  EXPECT_EQ(rules_->at(first.templateText), cachedFirst);
  EXPECT_EQ(rules_->size(), 2u);
}

TEST_F(RuleCacheTest, LongestRulesDirFindsWhatItLearnt) {
  // 259 characters, the longest value a data source key yields: its rule
  // file paths pass 255 characters.
  std::string deep = dir_;
  while (deep.size() < 259) {
    deep += "/" + std::string(std::min<size_t>(100, 259 - deep.size() - 1), 'p');
    ASSERT_TRUE(fs::create_directory(deep));
  }
  SQLRule parsed("SELECT name FROM users WHERE id = 42");
  learnUncachedRule(rules_, deep, parsed);
  EXPECT_TRUE(fs::exists(deep + "/" + parsed.id));
  RuleMap fresh;
  SQLRule* found = findCachedRule(&fresh, deep, parsed);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->templateText, parsed.templateText);
  for (auto& entry : fresh) delete entry.second;
}

TEST_F(RuleCacheTest, NoCacheFindsAndLearnsNothing) {
  SQLRule parsed("SELECT 1");
  learnUncachedRule(nullptr, dir_, parsed);
  EXPECT_FALSE(fs::exists(ruleFile(parsed)));
  saveFile(ruleFile(parsed), {&parsed});
  EXPECT_EQ(findCachedRule(nullptr, dir_, parsed), nullptr);
}

TEST_F(RuleCacheTest, DamagedOrMissingFilesFindNothing) {
  SQLRule parsed("SELECT b FROM t WHERE y = 'q'");
  EXPECT_EQ(findCachedRule(rules_, dir_ + "/no-such-dir", parsed), nullptr);
  FILE* junk = fopen(ruleFile(parsed).c_str(), "w");
  ASSERT_NE(junk, nullptr);
  fputs("not a rule file", junk);
  fclose(junk);
  EXPECT_EQ(findCachedRule(rules_, dir_, parsed), nullptr);
  EXPECT_TRUE(rules_->empty());
}

// A rule widened in its file by another process after this cache read it:
// the look that precedes a refusal finds the file changed and takes the
// wider rule into the cached one (same object, so the map's key stays
// valid); a file that did not change is not read again.
TEST_F(RuleCacheTest, RereadBeforeARefusalTakesAWidenedRule) {
  SQLRule learnt("SELECT name FROM users WHERE id = 1");
  ASSERT_TRUE(learnUncachedRule(rules_, dir_, learnt));
  SQLRule two("SELECT name FROM users WHERE id = 2");
  SQLRule* cached = findCachedRule(rules_, dir_, two);
  ASSERT_NE(cached, nullptr);
  EXPECT_FALSE(cached->match(two, false));
  settle(learnt.id);
  EXPECT_EQ(rereadChangedRule(rules_, dir_, two), nullptr);  // unchanged

  ASSERT_TRUE(widenStoredRule(dir_.c_str(), two));  // as another process would
  EXPECT_EQ(rereadChangedRule(rules_, dir_, two), cached);
  EXPECT_TRUE(cached->match(two, false));
  EXPECT_EQ(rules_->size(), 1u);
  settle(learnt.id);
  EXPECT_EQ(rereadChangedRule(rules_, dir_, two), nullptr);  // read already

  // A learner's store merges with what the file holds and takes it back.
  SQLRule text("SELECT id FROM users WHERE name = 'a'");
  ASSERT_TRUE(learnUncachedRule(rules_, dir_, text));
  SQLRule* cachedText = findCachedRule(rules_, dir_, text);
  ASSERT_NE(cachedText, nullptr);
  ASSERT_TRUE(widenStoredRule(dir_.c_str(), SQLRule("SELECT id FROM users WHERE name = 'b'")));
  EXPECT_TRUE(storeWidenedRule(dir_, *cachedText));
  EXPECT_TRUE(cachedText->match(SQLRule("SELECT id FROM users WHERE name = 'z'"), false));
}

// A copied or misnamed rule file holds rules of templates whose ids name
// other files. Reading it, at a miss or again before a refusal, takes only
// the rules whose id names it: the cached rule of another template keeps
// its values, and a template is never cached from a file a look-up of it
// would not read.
TEST_F(RuleCacheTest, ReadTakesOnlyTheRulesItsNameBelongsTo) {
  SQLRule other("SELECT b FROM t WHERE x = 1");
  ASSERT_TRUE(learnUncachedRule(rules_, dir_, other));
  SQLRule* cachedOther = findCachedRule(rules_, dir_, other);
  ASSERT_NE(cachedOther, nullptr);

  SQLRule own("SELECT a FROM t WHERE y = 1");
  SQLRule wideOther("SELECT b FROM t WHERE x = 1");
  wideOther.learn(SQLRule("SELECT b FROM t WHERE x = 2"), false);
  SQLRule stranger("DELETE FROM t WHERE z = 3");
  ASSERT_NE(own.id, other.id);
  saveFile(ruleFile(own), {&own, &wideOther, &stranger});

  SQLRule ownSeen("SELECT a FROM t WHERE y = 2");
  SQLRule* cachedOwn = findCachedRule(rules_, dir_, ownSeen);
  ASSERT_NE(cachedOwn, nullptr);
  EXPECT_EQ(rules_->size(), 2u);
  EXPECT_EQ(rules_->count(stranger.templateText), 0u);
  const SQLRule otherSeen("SELECT b FROM t WHERE x = 2");
  EXPECT_FALSE(cachedOther->match(otherSeen, false));

  // Changed, and read again before `ownSeen` is refused.
  own.learn(ownSeen, false);
  saveFile(ruleFile(own), {&wideOther, &own, &stranger});
  EXPECT_EQ(rereadChangedRule(rules_, dir_, ownSeen), cachedOwn);
  EXPECT_TRUE(cachedOwn->match(ownSeen, false));
  EXPECT_FALSE(cachedOther->match(otherSeen, false));
  EXPECT_EQ(rules_->size(), 2u);
}

// Learn mode asks, before each statement of a cached template, whether the
// file still holds what the cache read. An edit saved elsewhere is read
// again, a narrower one too, so that the statement is learnt against it;
// a deleted file, or one without the template, answers false.
TEST_F(RuleCacheTest, LearningRereadsAFileChangedOrDeletedElsewhere) {
  SQLRule five("SELECT name FROM users WHERE id = 5");
  ASSERT_TRUE(learnUncachedRule(rules_, dir_, five));
  SQLRule six("SELECT name FROM users WHERE id = 6");
  SQLRule* cached = findCachedRule(rules_, dir_, six);
  ASSERT_NE(cached, nullptr);
  settle(five.id);
  EXPECT_TRUE(refreshLearntRule(rules_, dir_, six));  // unchanged
  ASSERT_TRUE(cached->learn(six, false));
  ASSERT_TRUE(storeWidenedRule(dir_, *cached));

  // The viewer saves its copy read before 6: the cached rule is that again.
  saveFile(ruleFile(five), {&five});
  EXPECT_TRUE(refreshLearntRule(rules_, dir_, six));
  EXPECT_FALSE(cached->match(six, false));
  EXPECT_EQ(rules_->at(five.templateText), cached);

  // The file now holds only another template of the same id, or nothing.
  SQLRule other("select a as guszrictzu from t where a = 1");
  SQLRule otherTwin("select a as kpgfslzdni from t where a = 1");
  ASSERT_EQ(other.id, otherTwin.id);
  ASSERT_TRUE(learnUncachedRule(rules_, dir_, other));
  ASSERT_NE(findCachedRule(rules_, dir_, other), nullptr);
  saveFile(ruleFile(other), {&otherTwin});
  EXPECT_FALSE(refreshLearntRule(rules_, dir_, other));
  fs::remove(ruleFile(five));
  EXPECT_FALSE(refreshLearntRule(rules_, dir_, six));
  EXPECT_EQ(rules_->at(five.templateText), cached);  // nothing leaves the cache
}

// A file saved again in the tick in which the cache read it keeps its size,
// times and (often) inode: the stamp is the same. Block mode's look before
// a refusal and Learn mode's look before learning read it all the same;
// only a stamp taken well after the file's last change is trusted.
TEST_F(RuleCacheTest, AnEqualStampTakenInTheTickOfTheChangeIsReadAgain) {
  SQLRule one("SELECT name FROM users WHERE id = 1");
  ASSERT_TRUE(learnUncachedRule(rules_, dir_, one));
  SQLRule* cached = findCachedRule(rules_, dir_, one);
  ASSERT_NE(cached, nullptr);
  const std::string file = ruleFile(one);
  const off_t sizeBefore = fs::file_size(file);

  // Another process widens [1, 1] to [1, 2]: the same size.
  SQLRule two("SELECT name FROM users WHERE id = 2");
  ASSERT_TRUE(widenStoredRule(dir_.c_str(), two));
  ASSERT_EQ(fs::file_size(file), sizeBefore);
  rememberAsRead(one.id, 1'000'000);  // read 1 ms after that save
  EXPECT_EQ(rereadChangedRule(rules_, dir_, two), cached);
  EXPECT_TRUE(cached->match(two, false));

  // The viewer narrows it back to [1, 1]; Learn mode learns against that.
  saveFile(file, {&one});
  rememberAsRead(one.id, 1'000'000);
  EXPECT_TRUE(refreshLearntRule(rules_, dir_, one));
  EXPECT_FALSE(cached->match(two, false));

  // The same stamp taken long after the change is trusted: no read.
  ASSERT_TRUE(widenStoredRule(dir_.c_str(), two));
  rememberAsRead(one.id, 3 * kFileTimeGranularityNs);
  EXPECT_EQ(rereadChangedRule(rules_, dir_, two), nullptr);
  EXPECT_FALSE(cached->match(two, false));
}

// A rule file that is there but cannot be read (here: no descriptor left)
// is no deletion: Learn mode keeps learning into the cached rule rather
// than starting it again from one statement.
TEST_F(RuleCacheTest, LearningKeepsTheCachedRuleWhenTheFileCannotBeRead) {
  SQLRule five("SELECT name FROM users WHERE id = 5");
  ASSERT_TRUE(learnUncachedRule(rules_, dir_, five));
  SQLRule* cached = findCachedRule(rules_, dir_, five);
  ASSERT_NE(cached, nullptr);
  ASSERT_TRUE(widenStoredRule(dir_.c_str(), SQLRule("SELECT name FROM users WHERE id = 6")));

  struct rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  struct rlimit none = limit;
  none.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  const bool kept = refreshLearntRule(rules_, dir_, five);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_TRUE(kept);
  EXPECT_EQ(rules_->at(five.templateText), cached);

  // Once it can be read, the file's wider rule is taken.
  EXPECT_TRUE(refreshLearntRule(rules_, dir_, five));
  EXPECT_TRUE(cached->match(SQLRule("SELECT name FROM users WHERE id = 6"), false));
}

}  // namespace

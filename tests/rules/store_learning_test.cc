// Learning's store: several processes learning into one rule file keep what
// each of them learnt, whatever the order of their saves.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "rules/rule_archive.h"
#include "rules/rules.h"
#include "test_util.h"

namespace {

// Two templates whose CRC-32 is the same: their rules share one file.
constexpr const char* kCollidingA = "select a as guszrictzu from t where a = ";
constexpr const char* kCollidingB = "select a as kpgfslzdni from t where a = ";

// The rule of `statement`'s template in `list`, or null.
const SQLRule* ruleOf(const RuleList& list, const std::string& statement) {
  SQLRule parsed(statement);
  for (const SQLRule* r : list) {
    if (r->templateText == parsed.templateText) return r;
  }
  return nullptr;
}

bool admits(const RuleList& list, const std::string& statement) {
  const SQLRule* rule = ruleOf(list, statement);
  return rule != nullptr && rule->match(SQLRule(statement), false);
}

TEST(RuleWiden, WidensByWhatTheOtherRuleAdmits) {
  // Each case: the statements learnt into the stored rule, those learnt
  // into the other rule, and statements the widened rule must admit (+) or
  // still refuse (-).
  struct Case {
    const char* name;
    std::vector<std::string> stored, learnt;
    std::vector<std::pair<std::string, bool>> then;
  };
  const Case cases[] = {
      {"exact by exact", {"a = 1"}, {"a = 2"}, {{"a = 1", true}, {"a = 2", true}, {"a = 9", true}}},
      {"same exact value", {"a = 1"}, {"a = 1"}, {{"a = 1", true}, {"a = 2", false}}},
      {"exact by any value", {"a = 1"}, {"a = 2", "a = 3"}, {{"a = 7", true}}},
      {"any value by exact", {"a = 2", "a = 3"}, {"a = 1"}, {{"a = 7", true}}},
      {"integer by float", {"a = 1"}, {"a = 1.5"}, {{"a = 1.5", true}, {"a = 1", true}}},
      {"text by other text", {"a = 'x'"}, {"a = 'y'"}, {{"a = 'z'", true}}},
      {"text by any text", {"a = 'x'"}, {"a = 'y'", "a = 'z'"}, {{"a = 'q'", true}}},
      {"text by same text", {"a = 'x'"}, {"a = 'x'"}, {{"a = 'x'", true}, {"a = 'y'", false}}},
      {"one of two variables", {"a = 1 and b = 1"}, {"a = 1 and b = 2"},
       {{"a = 1 and b = 5", true}, {"a = 2 and b = 1", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SQLRule stored(c.stored[0]), learnt(c.learnt[0]);
    for (size_t k = 1; k < c.stored.size(); ++k) stored.learn(SQLRule(c.stored[k]), false);
    for (size_t k = 1; k < c.learnt.size(); ++k) learnt.learn(SQLRule(c.learnt[k]), false);
    widenRule(stored, learnt);
    for (const auto& [statement, admitted] : c.then) {
      EXPECT_EQ(stored.match(SQLRule(statement), false), admitted) << statement;
    }
  }
}

TEST(RuleWiden, NarrowsNothingAndLeavesRegexAndBounds) {
  SQLRule stored("a = 5 and b = 'x'");
  SQLVariable& a = stored.variables.begin()->second;
  a.hasMin = a.hasMax = true;
  a.min = 0;
  a.max = 10;
  SQLVariable& b = std::next(stored.variables.begin())->second;
  b.type = SQLVariable::Regex;
  b.text = "x+";
  b.regex = boost::regex("x+");
  EXPECT_FALSE(widenRule(stored, SQLRule("a = 7 and b = 'y'")));  // within the bounds; regex kept
  EXPECT_TRUE(widenRule(stored, SQLRule("a = 12 and b = 'y'")));  // past the upper bound
  EXPECT_TRUE(a.hasMin);
  EXPECT_FALSE(a.hasMax);
  EXPECT_EQ(b.type, SQLVariable::Regex);
  SQLRule other("c = 1");
  EXPECT_FALSE(widenRule(stored, other));  // another layout: left alone

  std::unique_ptr<SQLRule> copy = copyRule(stored);
  EXPECT_EQ(copy->templateText, stored.templateText);
  EXPECT_EQ(copy->id, stored.id);
  EXPECT_TRUE(copy->match(SQLRule("a = 100 and b = 'xxx'"), false));
  EXPECT_FALSE(copy->match(SQLRule("a = -1 and b = 'xxx'"), false));
  EXPECT_FALSE(copy->match(SQLRule("a = 1 and b = 'y'"), false));
}

// An Integer that becomes a Float admits what it refused before, so the
// widening is worth storing even when no bound moves.
TEST(RuleWiden, IntegerBecomingFloatCounts) {
  SQLRule stored("a = 1 and b = 2");
  stored.learn(SQLRule("a = 1 and b = 3"), false);  // b: any Integer
  EXPECT_TRUE(widenRule(stored, SQLRule("a = 1.0 and b = 4")));
  EXPECT_TRUE(widenRule(stored, SQLRule("a = 1 and b = 4.5")));
  EXPECT_FALSE(widenRule(stored, SQLRule("a = 1.0 and b = 0.5")));
  EXPECT_TRUE(stored.match(SQLRule("a = 1.0 and b = 0.5"), false));
}

TEST(RuleLearningStore, NeverReplacesAWiderStoredRule) {
  TempDir dir;
  const std::string a(kCollidingA), b(kCollidingB);
  SQLRule neighbour(b + "1");
  SQLRule wide(a + "1");
  wide.learn(SQLRule(a + "2"), false);
  ASSERT_EQ(neighbour.id, wide.id);
  const std::string path = ruleFilePath(dir.c_str(), wide.id);

  // A template the file lacks is added after the others.
  RuleList one{&neighbour};
  ASSERT_TRUE(saveRuleFile(path.c_str(), one));
  ASSERT_TRUE(widenStoredRule(dir.c_str(), SQLRule(a + "1")));
  EXPECT_EQ(templatesIn(path), (std::vector<std::string>{neighbour.templateText, wide.templateText}));

  // A wide stored rule stays wide when a learner that saw one value stores.
  RuleList both{&neighbour, &wide};
  ASSERT_TRUE(saveRuleFile(path.c_str(), both));
  std::unique_ptr<SQLRule> written;
  ASSERT_TRUE(widenStoredRule(dir.c_str(), SQLRule(a + "7"), &written));
  ListPtr list = load(path);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);
  for (const char* value : {"1", "2", "7", "99"}) EXPECT_TRUE(admits(*list, a + value)) << value;
  EXPECT_TRUE(admits(*list, b + "1"));
  EXPECT_FALSE(admits(*list, b + "2"));
  ASSERT_TRUE(written);
  EXPECT_TRUE(written->match(SQLRule(a + "99"), false));
}

// The driver's learning: the stored rule is read into the cache, the cache
// learns a statement, and the file is widened by the cached rule. The file
// must then hold exactly what learning made of the rule, byte for byte, as
// it did when the cached rule itself was written: a dropped exact value is
// 0 (hasMin=0 min=0), a range set in the viewer keeps the value of the
// bound it dropped.
TEST(RuleLearningStore, WidenedFileHoldsWhatLearningMade) {
  struct Case {
    const char* name;
    const char* first;
    float min, max;  // bounds the viewer set, or NaN for the learnt value
    const char* then;
  };
  const float kLearnt = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"float exact by another float", "SELECT 1.2", kLearnt, kLearnt, "SELECT 1.5"},
      {"integer exact by another integer", "SELECT a FROM t WHERE a = 5", kLearnt, kLearnt,
       "SELECT a FROM t WHERE a = 7"},
      {"integer exact by a float", "SELECT a FROM t WHERE a = 5", kLearnt, kLearnt,
       "SELECT a FROM t WHERE a = 5.5"},
      {"integer exact by the same value as a float", "SELECT a FROM t WHERE a = 5", kLearnt, kLearnt,
       "SELECT a FROM t WHERE a = 5.0"},
      {"integer range by a float within it", "SELECT a FROM t WHERE a = 5", 1, 10, "SELECT a FROM t WHERE a = 2.5"},
      {"range past its upper bound", "SELECT a FROM t WHERE a = 5", 1, 10, "SELECT a FROM t WHERE a = 12"},
      {"range below its lower bound", "SELECT a FROM t WHERE a = 5", 1, 10, "SELECT a FROM t WHERE a = 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    SQLRule first(c.first);
    if (!std::isnan(c.min)) {
      SQLVariable& v = first.variables.begin()->second;
      v.min = c.min;
      v.max = c.max;
    }
    const std::string path = ruleFilePath(dir.c_str(), first.id);
    RuleList one{&first};
    ASSERT_TRUE(saveRuleFile(path.c_str(), one));
    ListPtr cached = load(path);
    ASSERT_TRUE(cached && cached->size() == 1u);
    ASSERT_TRUE(cached->front()->learn(SQLRule(c.then), false));
    ASSERT_TRUE(widenStoredRule(dir.c_str(), *cached->front()));
    EXPECT_EQ(hex(readFile(path)), hex(encodeRuleArchive(*cached)));
  }
}

// Children wait at a pipe and are released at once, as a pool of workers
// that starts up: each learns its own value of one template (half of them
// of a second template in the same file) into a file none of them finds.
TEST(RuleLearningStore, ProcessesLearningAtOnceKeepEveryValue) {
  constexpr int kChildren = 8;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int child = 0; child < kChildren; ++child) {
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(gate[1]);
        char go;
        if (read(gate[0], &go, 1) != 0) _exit(3);  // released when the pipe closes
        SQLRule rule((std::string(child % 2 ? kCollidingB : kCollidingA) + std::to_string(child)).c_str());
        _exit(widenStoredRule(dir.c_str(), rule) ? 0 : 1);
      }
      children.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);
    // A store that gave up (the file stayed locked through its attempts on a
    // busy machine) said so; every store that answered true must have kept
    // its value.
    std::vector<bool> acknowledged;
    for (pid_t pid : children) {
      int status = -1;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1);
      acknowledged.push_back(WEXITSTATUS(status) == 0);
    }
    ASSERT_NE(std::count(acknowledged.begin(), acknowledged.end(), true), 0);
    ListPtr list = load(ruleFilePath(dir.c_str(), SQLRule(std::string(kCollidingA) + "0").id));
    ASSERT_TRUE(list);
    for (int child = 0; child < kChildren; ++child) {
      const std::string statement = std::string(child % 2 ? kCollidingB : kCollidingA) + std::to_string(child);
      if (acknowledged[child]) {
        EXPECT_TRUE(admits(*list, statement)) << statement;
      }
    }
  }
}

// Gives the file `path` a modification time `ageSeconds` in the past.
void age(const std::string& path, int ageSeconds) {
  struct timeval times[2];
  gettimeofday(&times[0], nullptr);
  times[0].tv_sec -= ageSeconds;
  times[1] = times[0];
  ASSERT_EQ(utimes(path.c_str(), times), 0);
}

// The first save into a directory removes what killed saves left; the saves
// after it do not look through the directory again (that would cost each
// save in proportion to the files beside it) until minutes have passed.
TEST(RuleLearningStore, SaveRemovesStaleTemporaryFiles) {
  TempDir dir;
  struct Entry {
    const char* name;
    int ageSeconds;
    bool stays;
  };
  const Entry entries[] = {
      {".0123abcd.Xy9abc", 600, false},  // a killed save's, ten minutes old
      {".0123abcd.Xy9abd", 10, true},    // maybe a save in progress
      {".notarule.Xy9abc", 600, true},   // not a rule file's
      {".0123abcd.Xy9", 600, true},
      {"notes.txt", 600, true},
  };
  for (const Entry& e : entries) {
    writeFile(dir.file(e.name), "x");
    age(dir.file(e.name), e.ageSeconds);
  }
  SQLRule rule("a = 1");
  ASSERT_TRUE(widenStoredRule(dir.c_str(), rule));
  struct stat info;
  for (const Entry& e : entries) {
    EXPECT_EQ(lstat(dir.file(e.name).c_str(), &info) == 0, e.stays) << e.name;
  }

  const std::string leftLater = dir.file(".4567abcd.Xy9abc");
  writeFile(leftLater, "x");
  age(leftLater, 600);
  SQLRule other("b = 1");
  ASSERT_TRUE(widenStoredRule(dir.c_str(), other));
  ASSERT_TRUE(widenStoredRule(dir.c_str(), rule));
  EXPECT_EQ(lstat(leftLater.c_str(), &info), 0) << "swept again at once";
}

}  // namespace

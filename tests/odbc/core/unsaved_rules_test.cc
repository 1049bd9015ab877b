// Rules kept after a failed store are stored again a few at a time: a
// statement never pays for all of them, however many a full disk or a
// locked file has piled up, and every one of them gets its turn.
#include "odbc/core/unsaved_rules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "rules/rules.h"

namespace {

namespace fs = std::filesystem;

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string systemError(int error) { return std::error_code(error, std::generic_category()).message(); }

class UnsavedRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/unsaved_rules_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Keeps `count` rules of distinct templates, each of which must be
  // reported at once as kept, with the reason of its store's failure at the
  // end of the line; returns their ids.
  std::vector<std::string> keep(int count) {
    std::vector<std::string> ids;
    for (int k = 0; k < count; ++k) {
      const SQLRule rule("SELECT c" + std::to_string(k) + " FROM t WHERE v = 1");
      std::vector<std::string> lines;
      unsaved_.add(dir_, rule, "the reason", [&lines](const std::string& line) { lines.push_back(line); });
      EXPECT_EQ(lines.size(), 1u);
      if (!lines.empty()) {
        EXPECT_NE(lines[0].find(rule.id + " could not be stored"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("kept to be stored again: " + rule.templateText), std::string::npos) << lines[0];
        EXPECT_TRUE(endsWith(lines[0], ": the reason")) << lines[0];
      }
      ids.push_back(rule.id);
    }
    return ids;
  }

  // One retry; the lines it reported.
  std::vector<std::string> retry(const std::string& dir, bool last = false) {
    std::vector<std::string> lines;
    unsaved_.retry(dir, last, [&lines](const std::string& line) { lines.push_back(line); });
    return lines;
  }

  int ruleFiles() const {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) count += entry.is_regular_file() ? 1 : 0;
    return count;
  }

  std::string dir_;
  UnsavedRules unsaved_;
};

// Rule 0 cannot be stored (a directory stands where its file would be), the
// nine others can. Every rule was reported when it was kept, so retries add
// no line until the last one reports what is lost.
TEST_F(UnsavedRulesTest, EachRetryStoresAFewAndStopsAtAFailure) {
  const std::vector<std::string> ids = keep(10);
  ASSERT_EQ(mkdir((dir_ + "/" + ids[0]).c_str(), 0700), 0);
  struct Step {
    const char* what;
    int reported;   // lines of this retry
    int ruleFiles;  // stored so far
    bool dueAtOnce;
  };
  const Step steps[] = {
      {"rule 0 fails: the retry ends there, the next comes later", 0, 0, false},
      {"rules 1 to 4", 0, 4, true},
      {"rules 5 to 8", 0, 8, true},
      {"rule 9, then rule 0 again, reported once only", 0, 9, false},
      {"rule 0 alone", 0, 9, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::vector<std::string> lines = retry(dir_);
    EXPECT_EQ(static_cast<int>(lines.size()), step.reported);
    EXPECT_EQ(ruleFiles(), step.ruleFiles);
    EXPECT_EQ(unsaved_.due(UnsavedRules::Clock::now()), step.dueAtOnce);
  }
  const std::vector<std::string> lost = retry(dir_, true);
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_NE(lost[0].find(ids[0] + " could not be stored"), std::string::npos) << lost[0];
  EXPECT_NE(lost[0].find("is lost"), std::string::npos) << lost[0];
  EXPECT_TRUE(endsWith(lost[0], ": " + systemError(EISDIR))) << lost[0];  // the last store's reason
  EXPECT_TRUE(unsaved_.empty());
}

// Nothing can be stored (the directory is gone, as when no inode is left):
// each retry tries one rule, in turn, and adds no line since each rule was
// reported when it was kept. Once the directory is back, the next retry goes
// on from where the failed ones stopped. The disconnect's last retry reports
// every rule still kept as lost.
TEST_F(UnsavedRulesTest, WhenNothingCanBeStoredEachRetryTriesOneInTurn) {
  const std::vector<std::string> ids = keep(300);
  const std::string gone = dir_ + "/gone";
  for (int k = 0; k < 5; ++k) EXPECT_TRUE(retry(gone).empty()) << "retry " << k;
  EXPECT_TRUE(retry(dir_).empty());
  EXPECT_EQ(ruleFiles(), 4);
  for (int k = 5; k < 9; ++k) EXPECT_TRUE(fs::exists(dir_ + "/" + ids[k])) << "rule " << k;
  const std::vector<std::string> lost = retry(gone, true);
  ASSERT_EQ(lost.size(), 296u);
  EXPECT_TRUE(endsWith(lost[0], ": " + systemError(ENOENT))) << lost[0];
  EXPECT_TRUE(unsaved_.empty());
}

}  // namespace

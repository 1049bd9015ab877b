// The names a store leaves beside rule files.
#include <gtest/gtest.h>

#include <string>

#include "rules/rules.h"
#include "test_util.h"

namespace {

TEST(RuleFileNames, KeptDamagedNames) {
  const struct {
    const char* name;
    bool kept;
  } cases[] = {
      {"0a1b2c3d.damaged.1", true},  {"0a1b2c3d.damaged.99", true},  {"0a1b2c3d", false},
      {"0a1b2c3d.damaged.", false},  {"0a1b2c3d.damaged.0", false},  {"0a1b2c3d.damaged.01", false},
      {"0a1b2c3d.damaged.x", false}, {"0a1b2c3g.damaged.1", false},  {"a1b2c3d.damaged.1", false},
      {".0a1b2c3d.aB3xYz", false},   {"notes.damaged.1", false},     {"0a1b2c3d.damaged.1.bak", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isKeptDamagedName(c.name), c.kept) << c.name;
}

// The name is the one a store gives the damaged file it keeps beside.
TEST(RuleFileNames, NameOfADamagedFileAStoreKept) {
  TempDir dir;
  SQLRule rule("SELECT v FROM t WHERE v = 1");
  writeFile(dir.file(rule.id), "damaged");
  StoreNotes notes;
  ASSERT_TRUE(widenStoredRule(dir.c_str(), rule, nullptr, &notes));
  const std::string& kept = notes.keptAs;
  ASSERT_FALSE(kept.empty());
  EXPECT_TRUE(isKeptDamagedName(kept.substr(kept.rfind('/') + 1))) << kept;
  EXPECT_FALSE(isKeptDamagedName(rule.id));
}

}  // namespace

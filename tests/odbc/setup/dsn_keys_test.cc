// The keys the setup writes and the digit texts of the dialog's choices.
#include "odbc/setup/dsn_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "odbc/config.h"

namespace {

TEST(IndexToDigit, GivesTheDigitOrTheDefault) {
  EXPECT_STREQ(indexToDigit(0, "2"), "0");
  EXPECT_STREQ(indexToDigit(1, "2"), "1");
  EXPECT_STREQ(indexToDigit(2, "0"), "2");
  EXPECT_STREQ(indexToDigit(-1, "2"), "2");  // no selection
  EXPECT_STREQ(indexToDigit(3, "0"), "0");
  // The way back gives the index again.
  for (int index = 0; index < 3; ++index) {
    EXPECT_EQ(digitToIndex(indexToDigit(index, "x"), 7), index);
  }
}

TEST(FindDsnKey, KnowsExactlyTheDriversKeys) {
  EXPECT_EQ(findDsnKey("MODE", 4), &kDsnKeys[1]);
  EXPECT_TRUE(findDsnKey("mode", 4)->digits);
  EXPECT_FALSE(findDsnKey("rules_dir", 9)->digits);
  EXPECT_EQ(findDsnKey("mod", 3), nullptr);
  EXPECT_EQ(findDsnKey("modes", 5), nullptr);
  EXPECT_EQ(findDsnKey("Driver", 6), nullptr);
  const std::string within = "log=x";
  EXPECT_EQ(findDsnKey(within.data(), 3), &kDsnKeys[3]);
}

}  // namespace

// The digit texts of the dialog's choices.
#include "odbc/setup/dsn_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "odbc/settings/mode_digits.h"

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

}  // namespace

#include "odbc/text_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
  size_t textSize;
  SQLSMALLINT bufferLength;
  SQLRETURN result;
  SQLSMALLINT length;   // what the length pointer receives
  size_t copied;        // bytes before the NUL
};

// A SQLSMALLINT length counts to 32,767; the longest text a buffer of that
// length takes whole is 32,766 bytes. Longer texts are reported as that long,
// and as cut, never as a negative length.
TEST(WriteTextTest, LengthsBeyondTheTypeAreClampedAndReportedAsCut) {
  const std::vector<Case> cases = {
      {40028, 32767, SQL_SUCCESS_WITH_INFO, 32766, 32766},
      {40028, 100, SQL_SUCCESS_WITH_INFO, 32766, 99},
      {32767, 32767, SQL_SUCCESS_WITH_INFO, 32766, 32766},
      {32766, 32767, SQL_SUCCESS, 32766, 32766},
      {32766, 32766, SQL_SUCCESS_WITH_INFO, 32766, 32765},
      {20, 20, SQL_SUCCESS_WITH_INFO, 20, 19},
      {20, 21, SQL_SUCCESS, 20, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.textSize) + " bytes into " + std::to_string(c.bufferLength));
    const std::string text(c.textSize, 'x');
    std::vector<SQLCHAR> buffer(static_cast<size_t>(c.bufferLength) + 1, '?');
    SQLSMALLINT length = -1;
    EXPECT_EQ(writeText<SQLSMALLINT>(text, buffer.data(), c.bufferLength, &length), c.result);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data())).size(), c.copied);
  }
  SQLSMALLINT length = 0;
  EXPECT_EQ(writeText<SQLSMALLINT>(std::string(40028, 'x'), nullptr, 0, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, 32766);
}

TEST(WriteTextTest, WiderLengthsCountLongTextsInFull) {
  const std::string text(40028, 'x');
  std::vector<SQLCHAR> buffer(50000);
  SQLINTEGER length = 0;
  EXPECT_EQ(writeText<SQLINTEGER>(text, buffer.data(), 50000, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 40028);
}

}  // namespace

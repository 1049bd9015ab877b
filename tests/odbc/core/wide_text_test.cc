// Text of the Unicode entry points: conversions between UTF-16 and UTF-8, and
// the driver's own texts written into SQLWCHAR buffers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "odbc/text_output.h"
#include "odbc/core/wide_text.h"

namespace {

WideString wide(const std::u16string& text) { return WideString(text.begin(), text.end()); }

TEST(WideTextTest, Utf16BecomesTheUtf8AnAnsiApplicationSends) {
  struct Case {
    std::u16string text;
    bool wellFormed;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {u"", true, ""},
      {u"select 'caf\u00e9 \u03a9 \u0127'", true, "select 'caf\xc3\xa9 \xce\xa9 \xc4\xa7'"},
      {u"emoji \U0001F600!", true, "emoji \xf0\x9f\x98\x80!"},
      {std::u16string(u"a\0b", 3), true, std::string("a\0b", 3)},
      // A surrogate without its partner: shown as sent, and not well-formed.
      {std::u16string{u'x', char16_t(0xD83D), u'y'}, false, "x\\uD83Dy"},
      {std::u16string{char16_t(0xDE00), u'y'}, false, "\\uDE00y"},
      {std::u16string{u'x', char16_t(0xD83D)}, false, "x\\uD83D"},
  };
  for (const Case& c : cases) {
    const WideString text = wide(c.text);
    std::string out = "old";
    EXPECT_EQ(wideToUtf8(text.data(), static_cast<SQLINTEGER>(text.size()), out), c.wellFormed);
    EXPECT_EQ(out, c.utf8);
    if (c.wellFormed) {
      EXPECT_EQ(utf8ToWide(c.utf8), text);
    }
  }
  // SQL_NTS ends at the NUL; an explicit length counts units, not characters.
  const WideString text = wide(u"ab\U0001F600c");
  std::string out;
  EXPECT_TRUE(wideToUtf8(text.c_str(), SQL_NTS, out));
  EXPECT_EQ(out, "ab\xf0\x9f\x98\x80" "c");
  EXPECT_FALSE(wideToUtf8(text.c_str(), 3, out));  // cut inside the pair
  EXPECT_TRUE(wideToUtf8(nullptr, 5, out));
  EXPECT_EQ(out, "");
}

TEST(WideTextTest, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  EXPECT_EQ(utf8ToWide("caf\xe9!"), wide(u"caf\uFFFD!"));           // Latin-1
  EXPECT_EQ(utf8ToWide("\xc0\xaf"), wide(u"\uFFFD\uFFFD"));         // overlong
  EXPECT_EQ(utf8ToWide("\xed\xa0\x80"), wide(u"\uFFFD\uFFFD\uFFFD"));  // a surrogate
  EXPECT_EQ(utf8ToWide("\xf0\x9f\x98"), wide(u"\uFFFD\uFFFD\uFFFD"));  // cut short
}

// Lengths in characters (or bytes for SQLPOINTER buffers), a cut only at
// whole characters, and the clamping of the ANSI side.
TEST(WideTextTest, WriteWideTextCutsAtWholeCharacters) {
  struct Case {
    std::u16string text;
    SQLSMALLINT bufferLength;
    bool bytes;
    SQLRETURN result;
    SQLSMALLINT length;
    std::u16string written;
  };
  const std::vector<Case> cases = {
      {u"abc", 4, false, SQL_SUCCESS, 3, u"abc"},
      {u"abc", 3, false, SQL_SUCCESS_WITH_INFO, 3, u"ab"},
      {u"ab\U0001F600", 5, false, SQL_SUCCESS, 4, u"ab\U0001F600"},
      {u"ab\U0001F600", 4, false, SQL_SUCCESS_WITH_INFO, 4, u"ab"},  // not half the pair
      {u"abc", 8, true, SQL_SUCCESS, 6, u"abc"},
      {u"abc", 7, true, SQL_SUCCESS_WITH_INFO, 6, u"ab"},
      {u"ab\U0001F600", 8, true, SQL_SUCCESS_WITH_INFO, 8, u"ab"},
      {u"abc", 1, false, SQL_SUCCESS_WITH_INFO, 3, u""},
      {std::u16string(40000, u'x'), 32767, false, SQL_SUCCESS_WITH_INFO, 32766,
       std::u16string(32766, u'x')},
      {std::u16string(20000, u'x'), 32767, true, SQL_SUCCESS_WITH_INFO, 32766,
       std::u16string(16382, u'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.text.size()) + " units into " +
                 std::to_string(c.bufferLength) + (c.bytes ? " bytes" : " characters"));
    std::vector<SQLWCHAR> buffer(static_cast<size_t>(c.bufferLength) + 2, u'?');
    SQLSMALLINT length = -1;
    EXPECT_EQ(writeWideText<SQLSMALLINT>(wide(c.text), buffer.data(), c.bufferLength, &length,
                                         c.bytes),
              c.result);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(WideString(buffer.data()), wide(c.written));
  }
}

}  // namespace

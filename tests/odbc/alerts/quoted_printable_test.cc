/*
 * Checks encodeQuotedPrintable against fixed pairs of text and expected output, then against one
 * broad property. The expected texts carry the rules: '=', control bytes, bytes from DEL up, and a
 * blank or tab at a line's end become "=XX"; an LF with or without a CR becomes CR LF; a lone CR
 * is encoded; a soft break "=\r\n" keeps every line at or under 76 characters.
 */
#include "odbc/alerts/quoted_printable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One table row: a label printed when the row fails, the input, and the exact encoding expected.
struct Encoding {
  const char* what;
  std::string text;
  std::string encoded;
};

TEST(EncodeQuotedPrintable, EncodesEachKindOfByte) {
  const Encoding cases[] = {
      {"empty text", "", ""},
      {"equals sign", "a=b", "a=3Db"},
      {"blank between letters", "x y", "x y"},
      {"blank at the end", "x ", "x=20"},
      {"two blanks", "x  y", "x=20 y"},
      {"tab before a line feed", "a\t\nb", "a=09\r\nb"},
      {"blank before CR LF", "a \r\nb", "a=20\r\nb"},
      {"CR LF", "a\r\nb", "a\r\nb"},
      {"LF alone", "a\nb", "a\r\nb"},
      {"CR alone is kept", "a\rb", "a=0Db"},
      {"CR at the end is kept", "a\r", "a=0D"},
      {"high byte", "\xE9", "=E9"},
      {"DEL", "\x7F", "=7F"},
      {"NUL", std::string("a\0b", 3), "a=00b"},
      {"line that is a single period", "a\n.\nb", "a\r\n.\r\nb"},
      {"printable punctuation", "!<>~", "!<>~"},
  };
  for (const Encoding& c : cases) {
    EXPECT_EQ(encodeQuotedPrintable(c.text), c.encoded) << c.what;
  }
}

// A soft break follows the unit that carries a line past column 72, so the longest line, break
// sign included, is 74 characters.
TEST(EncodeQuotedPrintable, BreaksLinesSoftlyAfterColumn72) {
  const Encoding cases[] = {
      {"72 letters fit", std::string(72, 'a'), std::string(72, 'a')},
      {"73 letters end in a soft break", std::string(73, 'a'),
       std::string(73, 'a') + "=\r\n"},
      {"80 letters", std::string(80, 'a'),
       std::string(73, 'a') + "=\r\n" + std::string(7, 'a')},
      {"30 control bytes", std::string(30, '\x01'),
       [] {
         // 24 groups fill 72 columns, so the 25th reaches 75 and the break follows it; the other 5
         // of the 30 bytes start the next line.
         std::string groups;
         for (int i = 0; i < 25; ++i) groups += "=01";
         groups += "=\r\n";
         for (int i = 0; i < 5; ++i) groups += "=01";
         return groups;
       }()},
      {"a hard break resets the column",
       std::string(70, 'a') + "\n" + std::string(70, 'b'),
       std::string(70, 'a') + "\r\n" + std::string(70, 'b')},
  };
  for (const Encoding& c : cases) {
    EXPECT_EQ(encodeQuotedPrintable(c.text), c.encoded) << c.what;
  }
}

// 37 is odd, so (i * 37) % 256 runs through all 256 byte values before repeating, and 2000 bytes
// pass every value several times.
TEST(EncodeQuotedPrintable, NoLineIsLongerThan76AndNoBareLineEnd) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += static_cast<char>((i * 37) % 256);
  std::string encoded = encodeQuotedPrintable(text);
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '\r') {
      ASSERT_LT(i + 1, encoded.size());
      ASSERT_EQ(encoded[i + 1], '\n') << "bare CR at " << i;
      // i - lineStart is the length of the line before its CR LF.
      EXPECT_LE(i - lineStart, 76u) << "line at " << lineStart;
      lineStart = i + 2;
      ++i;
    } else {
      ASSERT_NE(encoded[i], '\n') << "bare LF at " << i;
    }
  }
}

}  // namespace

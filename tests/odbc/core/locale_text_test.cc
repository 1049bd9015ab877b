// A Unicode application's statement as the bytes that a real driver with the
// ANSI functions only receives: strict conversion to the locale's code set,
// and the bytes of an ANSI call that the Driver Manager widened one by one;
// and the lengths that may go on to the real functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "odbc/core/length_argument.h"
#include "odbc/core/locale_text.h"
#include "odbc/core/wide_text.h"

namespace {

constexpr const char* kAscii = "ANSI_X3.4-1968";  // the C locale's code set

// `bytes` widened one byte to one unit, as the Driver Manager's fallback does.
std::u16string widened(const std::string& bytes) {
  std::u16string units;
  for (char c : bytes) units += static_cast<char16_t>(static_cast<unsigned char>(c));
  return units;
}

TEST(LocaleTextTest, UnicodeTextBecomesTheBytesTheRealDriverGets) {
  const std::string mixed = "\xc3\xa9 \xc4\xa7 \xe4\xb8\xad \xf0\x9f\x98\x80";  // é ħ 中 😀
  struct Case {
    const char* codeSet;
    std::u16string text;
    LocaleBytes form;
    std::string bytes;  // kConverted only
    char32_t offending;  // otherwise
  };
  const std::vector<Case> cases = {
      {"UTF-8", u"select 'caf\u00e9 \u0127 \U0001F600'", LocaleBytes::kConverted,
       "select 'caf\xc3\xa9 \xc4\xa7 \xf0\x9f\x98\x80'", 0},
      // An ANSI call's UTF-8 that the Driver Manager could not convert (the
      // emoji) and widened byte by byte: the bytes again.
      {"UTF-8", widened("'" + mixed + "'"), LocaleBytes::kConverted, "'" + mixed + "'", 0},
      // Units that were never bytes: a Unicode application's Latin-1
      // characters (not UTF-8 as bytes), and UTF-8 that the Driver Manager
      // would have converted (so it did not widen it).
      {"UTF-8", u"caf\u00e9", LocaleBytes::kConverted, "caf\xc3\xa9", 0},
      {"UTF-8", widened("\xc3\xa9"), LocaleBytes::kConverted, "\xc3\x83\xc2\xa9", 0},
      {"UTF-8", u"a\xD800", LocaleBytes::kIllFormed, "", 0xD800},
      {"UTF-8", u"a\xDE00\xD83D", LocaleBytes::kIllFormed, "", 0xDE00},
      // The C locale: ASCII holds no other character, and the Driver
      // Manager widens every ANSI byte above 0x7F one by one.
      {kAscii, u"select 1", LocaleBytes::kConverted, "select 1", 0},
      {kAscii, u"x = 'zz\u0127'", LocaleBytes::kNotCarried, "", 0x127},
      {kAscii, u"x = '\U0001F600'", LocaleBytes::kNotCarried, "", 0x1F600},
      {kAscii, widened("'" + mixed + "'"), LocaleBytes::kConverted, "'" + mixed + "'", 0},
      {"ISO-8859-1", u"caf\u00e9", LocaleBytes::kConverted, "caf\xe9", 0},
      {"ISO-8859-1", u"caf\u00e9 \u0127", LocaleBytes::kNotCarried, "", 0x127},
      // In the C locale a character up to U+00FF passes as its Latin-1 byte,
      // as the Driver Manager's fallback passes it: the refusal names the
      // character beyond.
      {kAscii, u"caf\u00e9", LocaleBytes::kConverted, "caf\xe9", 0},
      {kAscii, u"caf\u00e9 \u0127", LocaleBytes::kNotCarried, "", 0x127},
  };
  for (const Case& c : cases) {
    const WideString text(c.text.begin(), c.text.end());
    std::string shown;
    wideToUtf8(text.data(), static_cast<SQLINTEGER>(text.size()), shown);
    SCOPED_TRACE(std::string(c.codeSet) + ": " + shown);
    std::string out = "old";
    char32_t offending = 0;
    EXPECT_EQ(wideToLocaleBytes(text.data(), text.size(), c.codeSet, out, offending), c.form);
    if (c.form == LocaleBytes::kConverted) {
      EXPECT_EQ(out, c.bytes);
    } else {
      EXPECT_EQ(offending, c.offending);
      EXPECT_EQ(out, shown);  // for the message and the log
    }
  }
}

// Units all below U+0100 are what an ANSI call's bytes look like once the
// Driver Manager widened them, and also a Unicode application's Latin-1
// text. A C1 control (U+0080-U+009F) marks widened bytes, where the Driver
// Manager's own conversion of them fails; otherwise the units are taken for
// characters first, and for bytes only when the code set cannot hold them.
TEST(LocaleTextTest, WidenedBytesAndCharactersAreToldApart) {
  const std::string emojiLatin1 = "\xf0\x9f\x98\x80 \xe9";          // 😀 and a Latin-1 é
  const std::string cp1252 = "\x93quoted\x94 \x80 5";                // smart quotes, euro
  const std::string euc = "\xc3\xe6";                                // 中 in EUC-JP
  struct Case {
    const char* codeSet;
    std::u16string text;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"UTF-8", widened(emojiLatin1), emojiLatin1},
      {"UTF-8", widened(cp1252), cp1252},
      // A Unicode application's own text stays characters.
      {"UTF-8", u"caf\u00e9", "caf\xc3\xa9"},
      {"UTF-8", u"\u00c3\u00a9", "\xc3\x83\xc2\xa9"},
      {"UTF-8", u"\u4e2d\U0001F600", "\xe4\xb8\xad\xf0\x9f\x98\x80"},
      // C1 in bytes that the Driver Manager converts (U+0085 in UTF-8): it
      // never widened them.
      {"UTF-8", widened("\xc2\x85"), "\xc3\x82\xc2\x85"},
      // Latin-1 bytes without C1 read as characters.
      {"UTF-8", widened("caf\xe9"), "caf\xc3\xa9"},
      {kAscii, widened(cp1252), cp1252},
      {kAscii, widened("\xc3\xa9"), "\xc3\xa9"},
      // EUC-JP holds Latin-1 letters (JIS X 0212) and the C1 controls.
      {"EUC-JP", u"caf\u00e9", "caf\x8f\xab\xb1"},
      {"EUC-JP", u"\u4e2d", euc},
      {"EUC-JP", u"\u00c3\u00e6", "\x8f\xaa\xaa\x8f\xa9\xc1"},
      {"EUC-JP", widened(emojiLatin1), emojiLatin1},
      // U+00A0 is not in EUC-JP: the low byte, as the Driver Manager sends.
      {"EUC-JP", u"a\u00a0b", "a\xa0" "b"},
  };
  for (const Case& c : cases) {
    const WideString text(c.text.begin(), c.text.end());
    std::string shown;
    wideToUtf8(text.data(), static_cast<SQLINTEGER>(text.size()), shown);
    SCOPED_TRACE(std::string(c.codeSet) + ": " + shown);
    std::string out;
    char32_t offending = 0;
    EXPECT_EQ(wideToLocaleBytes(text.data(), text.size(), c.codeSet, out, offending),
              LocaleBytes::kConverted);
    EXPECT_EQ(out, c.bytes);
  }
  const WideString emoji = {u'a', 0xD83D, 0xDE00};
  std::string out;
  char32_t offending = 0;
  EXPECT_EQ(wideToLocaleBytes(emoji.data(), emoji.size(), "EUC-JP", out, offending),
            LocaleBytes::kNotCarried);
  EXPECT_EQ(offending, char32_t{0x1F600});
}

TEST(LocaleTextTest, LengthsThatDoNotFitTheRealArgument) {
  EXPECT_TRUE(fitsLengthArgument<SQLINTEGER>(0));
  EXPECT_TRUE(fitsLengthArgument<SQLINTEGER>(2147483647));
  EXPECT_FALSE(fitsLengthArgument<SQLINTEGER>(2147483648));
  EXPECT_FALSE(fitsLengthArgument<SQLINTEGER>((size_t{1} << 32) + 27));  // would read as 27
  EXPECT_TRUE(fitsLengthArgument<SQLSMALLINT>(32767));
  EXPECT_FALSE(fitsLengthArgument<SQLSMALLINT>(32768));
  EXPECT_FALSE(fitsLengthArgument<SQLSMALLINT>(65536 + 5));
}

}  // namespace

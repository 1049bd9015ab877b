// A Unicode application's statement as the bytes that a real driver with the
// ANSI functions only receives: strict conversion to the locale's code set,
// and the bytes of an ANSI call that the Driver Manager widened one by one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace

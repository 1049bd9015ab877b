/*
 * Tests how connection strings are scanned into an ordered list of key/value pairs and built back
 * into a string. A table of cases drives scanConnectionString into an empty list and compares the
 * result whole. Other tests check that scanning appends to a list that already holds pairs, and
 * that building brings in a DSN value on request and braces values that need it. The last test
 * checks that a built string scans back to the list it came from.
 */
#include "odbc/core/connection_string.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

using Attributes = ConnectionAttributes;

// One table row: `what` labels the case in messages and test names, and `skipDsn` is passed as
// scanConnectionString's second argument.
struct ScanCase {
  const char* what;
  std::string text;
  bool skipDsn;
  Attributes expected;
};

// Lets gtest print a case by its description rather than as the raw bytes of the struct.
void PrintTo(const ScanCase& c, std::ostream* out) { *out << c.what; }

class ScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanTest, Scans) {
  const ScanCase& c = GetParam();
  Attributes attributes;
  scanConnectionString(c.text, c.skipDsn, attributes);
  EXPECT_EQ(attributes, c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanTest,
    ::testing::Values(
        ScanCase{"plain, no final ;", "DSN=mine;UID=u;PWD=p", false,
                 {{"DSN", "mine"}, {"UID", "u"}, {"PWD", "p"}}},
        ScanCase{"plain, final ;", "DSN=mine;UID=u;PWD=p;", false,
                 {{"DSN", "mine"}, {"UID", "u"}, {"PWD", "p"}}},
        ScanCase{"lower-case keys and blanks", "dsn = mine ; uid=u", false,
                 {{"DSN", "mine"}, {"UID", "u"}}},
        ScanCase{"braced value with ;", "PWD={a;b};UID=u", false,
                 {{"PWD", "a;b"}, {"UID", "u"}}},
        ScanCase{"empty values", "UID=;PWD=;", false, {{"UID", ""}, {"PWD", ""}}},
        ScanCase{"key and = at the end", "UID=u;PWD=", false, {{"UID", "u"}, {"PWD", ""}}},
        ScanCase{"no DSN", "DRIVER=x;DATABASE=d", false,
                 {{"DRIVER", "x"}, {"DATABASE", "d"}}},
        ScanCase{"DSN dropped in any case", "dsn=a;Dsn=b;UID=u", true, {{"UID", "u"}}},
        ScanCase{"key without =", "UID=u;LONELY", false, {{"UID", "u"}}},
        ScanCase{"unclosed brace", "UID=u;PWD={a;b", false, {{"UID", "u"}}},
        ScanCase{"text after } skipped", "PWD={a}junk;UID=u", false,
                 {{"PWD", "a"}, {"UID", "u"}}},
        ScanCase{"} inside braces ends the value", "PWD={a}b};UID=u", false,
                 {{"PWD", "a"}, {"UID", "u"}}},
        ScanCase{"}} inside braces is one }", "PWD={a}}b;c}}};UID=u", false,
                 {{"PWD", "a}b;c}"}, {"UID", "u"}}},
        ScanCase{"= and { inside braces", "X={a=b{c};", false, {{"X", "a=b{c"}}},
        ScanCase{"only letters upper-cased", "k\xe9y_1=v", false, {{"K\xe9Y_1", "v"}}},
        ScanCase{"blanks inside a key kept", "MY KEY=v", false, {{"MY KEY", "v"}}},
        ScanCase{"tabs and CR trimmed", "\tA=\t1\r;", false, {{"A", "1"}}},
        ScanCase{"empty text", "", false, {}},
        ScanCase{"value keeps its case", "DSN=MiXeD", false, {{"DSN", "MiXeD"}}}),
    [](const ::testing::TestParamInfo<ScanCase>& info) {
      // gtest accepts only letters, digits and '_' in parameter names, so every other character
      // becomes '_'. For example, "plain, no final ;" becomes "plain__no_final__". Descriptions
      // must stay distinct after this mapping, or the names collide.
      std::string name;
      for (const char* p = info.param.what; *p != '\0'; ++p) {
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      }
      return name;
    });

TEST(ScanTest, OnlySeparatorsAreOneKeyWithoutEquals) {
  Attributes attributes;
  // Separators alone produce no pair at all.
  scanConnectionString(";;;", false, attributes);
  EXPECT_TRUE(attributes.empty());
}

TEST(ScanTest, ParsesAppendToTheList) {
  Attributes attributes;
  scanConnectionString("DSN=mine;UID=u;PWD=p", false, attributes);
  // Here skipDsn drops "DSN=other", and the other pairs are appended after the first scan's. The
  // built string shows that duplicates are kept and that order is preserved.
  scanConnectionString("DSN=other;UID=u;PWD=p;DATABASE=d", true, attributes);
  EXPECT_EQ(buildConnectionString(attributes, nullptr),
            "DSN=mine;UID=u;PWD=p;UID=u;PWD=p;DATABASE=d;");
}

TEST(ScanTest, LongStringIsScannedWhole) {
  std::string value(3000, 'v');
  Attributes attributes;
  // A value of 3000 characters must come through whole, with the pair after it still read.
  scanConnectionString("DSN=mine;LONG=" + value + ";UID=u", false, attributes);
  ASSERT_EQ(attributes.size(), 3u);
  EXPECT_EQ(attributes[1].second, value);
  EXPECT_EQ(attributes[2], (std::pair<std::string, std::string>{"UID", "u"}));
}

TEST(BuildTest, ReplacesEveryDsnValueWhenAskedTo) {
  Attributes attributes{{"DSN", "mine"}, {"UID", "u"}, {"DSN", "again"}};
  std::string url = "other";
  // A non-null url replaces every DSN value in the output, not just the first. The second call
  // shows that the stored list itself was left unchanged.
  EXPECT_EQ(buildConnectionString(attributes, &url), "DSN=other;UID=u;DSN=other;");
  EXPECT_EQ(buildConnectionString(attributes, nullptr), "DSN=mine;UID=u;DSN=again;");
}

TEST(BuildTest, BracesValuesThatWouldNotReadBack) {
  Attributes attributes{{"PWD", "a;b"}, {"X", "c}d"}, {"Y", "e};f"},
                        {"Z", "{abc"}, {"E", ""}, {"", "lost"}, {"W", "}"}};
  // As the cases show, a value is braced when it holds ';' or starts with '{', and inside the
  // braces each '}' is doubled. Other values, including a lone '}', go out bare. A pair with an
  // empty key is left out.
  EXPECT_EQ(buildConnectionString(attributes, nullptr),
            "PWD={a;b};X=c}d;Y={e}};f};Z={{abc};E=;W=};");
  std::string url = "u;rl";
  EXPECT_EQ(buildConnectionString({{"DSN", "mine"}}, &url), "DSN={u;rl};");
}

TEST(BuildTest, EmptyListIsEmptyString) {
  // An empty list yields no separator at all.
  EXPECT_EQ(buildConnectionString({}, nullptr), "");
}

// Whatever the values hold, the built string scans back to the same list;
// an attribute whose key is blanks only has no key to be written under.
TEST(RoundTripTest, BuiltStringScansBack) {
  const Attributes attributes{
      {"DSN", "mine"}, {"PWD", "a;b=c"}, {"UID", ""},    {"X", "y}"},
      {"A", "{abc"},   {"B", "{a}b"},    {"C", "{a;}"},  {"D", "}}{{;"},
      {"E", "x{y"},    {"F", "}"},       {"G", "{"},     {"H", "a b"}};
  Attributes again;
  // The values mix braces, ';', '=' and blanks, so each quoting rule of the build has to be undone
  // exactly by the scan.
  scanConnectionString(buildConnectionString(attributes, nullptr), false, again);
  EXPECT_EQ(again, attributes);

  Attributes blankKey;
  // The leading CR is trimmed away, so scanning keeps a pair with an empty key. Building then
  // drops that pair, so blank keys are the one case that does not round-trip.
  scanConnectionString("\r=x;UID=u", false, blankKey);
  ASSERT_EQ(blankKey.size(), 2u);
  EXPECT_EQ(blankKey[0].first, "");
  EXPECT_EQ(buildConnectionString(blankKey, nullptr), "UID=u;");
}

}  // namespace

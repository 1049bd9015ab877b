// The statement normaliser, its records and their constructors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <boost/crc.hpp>

#include "rules/checksum.h"
#include "rules/rules.h"

namespace {

// An expected variable of a parsed statement, keyed by its offset in the template.
struct Var {
  int key;
  int type;
  float value;       // numbers: both bounds
  std::string text;  // Text: the literal as written
  // Set for "-0x1F", where "-0" is read as negative zero and "x1F" stays text. -0 equals 0, so
  // only the sign bit tells them apart.
  bool negativeZero = false;
};

struct Case {
  std::string statement;
  std::string templateText;
  std::vector<Var> variables;
};

// A number expects both bounds at value and no text.
Var num(int key, int type, float value) { return {key, type, value, "", false}; }
Var txt(int key, std::string text) { return {key, SQLVariable::Text, 0.0f, std::move(text), false}; }

const std::vector<Case>& cases() {
  // Each row gives a statement, its template and its variables. Numeric literals become "0" and
  // quoted texts become "'a'", keyed at the '0' and at the 'a'. In "x = -5" the minus joins the
  // literal, giving "x = 0" with -5 at offset 4. Hex literals that fit 32 bits are read as signed,
  // so "0xFFFFFFFF" gives -1, while digits inside names such as "t1" or inside comments stay as
  // written.
  static const std::vector<Case> table = {
      {"SELECT * FROM t WHERE id = 42 AND name = 'O''Brien'",
       "SELECT * FROM t WHERE id = 0 AND name = 'a'",
       {num(27, 0, 42), txt(41, "O''Brien")}},
      {"x = -5", "x = 0", {num(4, 0, -5)}},
      {"a-5", "a0", {num(1, 0, -5)}},
      {"5-5", "00", {num(0, 0, 5), num(1, 0, -5)}},
      {"-5-5", "0-5", {num(0, 0, -5)}},
      {"t1", "t1", {}},
      {"@p=3", "@p=0", {num(3, 0, 3)}},
      {"0x1F", "0", {num(0, 0, 31)}},
      {"x=0xFFFFFFFF", "x=0", {num(2, 0, -1)}},
      {"0x", "0", {num(0, 0, 0)}},
      {"-0x1F", "0x1F", {{0, 0, 0.0f, "", true}}},
      {"1.5e3", "0", {num(0, 1, 1500)}},
      {"v=1e-5", "v=00", {num(2, 1, 1), num(3, 0, -5)}},
      {"1.2.3", "0.0", {num(0, 1, 1.2f), num(2, 0, 3)}},
      {"id IN (1,2.5,'x')", "id IN (0,0,'a')", {num(7, 0, 1), num(9, 1, 2.5f), txt(12, "x")}},
      {"''", "'a'", {txt(1, "")}},
      {"'it''s'", "'a'", {txt(1, "it''s")}},
      {"/* 1 */ 2 -- 3\n 4", "/* 1 */ 0 -- 3\n 0", {num(8, 0, 2), num(16, 0, 4)}},
      {"-- x 'y", "-- x 'y", {}},
      {"/*/", "/*/", {}},
      {"", "", {}},
      // More corners of the algorithm.
      {"SELECT 0", "SELECT 0", {num(7, 0, 0)}},
      {"12e", "0", {num(0, 1, 12)}},
      {"1.", "0", {num(0, 1, 1)}},
      {"0x1g", "0g", {num(0, 0, 1)}},
      {"0X1e5", "0", {num(0, 0, 0x1e5)}},
      // Wider than 32 bits: infinite, so that no learnt bound admits it; the
      // sign is that of a 64-bit reading. Leading zeros do not widen.
      {"0x100000001", "0", {num(0, 0, INFINITY)}},
      {"balance = 0x7FFFFFFF0000000A", "balance = 0", {num(10, 0, INFINITY)}},
      {"0xFFFFFFFF00000000", "0", {num(0, 0, -INFINITY)}},
      {"0x10000000000000000", "0", {num(0, 0, INFINITY)}},
      {"0x00000000FFFFFFFF", "0", {num(0, 0, -1)}},
      {"1e5e3", "0e3", {num(0, 1, 1e5f)}},
      {"1.5.", "0.", {num(0, 1, 1.5f)}},
      {"00x1", "0x1", {num(0, 0, 0)}},
      {"x_1 $2 @3 a.5", "x_1 $2 @3 a.0", {num(12, 0, 5)}},
      {"\x80" "5", "\x80" "0", {num(1, 0, 5)}},
      {"é5", "é0", {num(2, 0, 5)}},
      {"'a'5", "'a'0", {txt(1, "a"), num(3, 0, 5)}},
      {"x'a'", "x'a'", {txt(2, "a")}},
      {"a'b'1", "a'a'0", {txt(2, "b"), num(4, 0, 1)}},
      {"'x'''", "'a'", {txt(1, "x''")}},
      {"''''", "'a'", {txt(1, "''")}},
      {"--5", "--5", {}},
      {"- -5", "- 0", {num(2, 0, -5)}},
      {"/5*/", "/0*/", {num(1, 0, 5)}},
      {"-5-\n5", "0-\n0", {num(0, 0, -5), num(3, 0, 5)}},
      {"/* '5 */ 7", "/* '5 */ 0", {num(9, 0, 7)}},
      {"/* /* */ */ 1", "/* /* */ */ 0", {num(12, 0, 1)}},
      {"/**/*", "/**/*", {}},  // the closing '/' opens nothing
      {"/**/*/ 1", "/**/*/ 0", {num(7, 0, 1)}},
      {"-- a\n'b'", "-- a\n'a'", {txt(6, "b")}},
      {"a\n-- 'x", "a\n-- 'x", {}},
      {"line\r\n9", "line\r\n0", {num(6, 0, 9)}},
      {"1e39", "0", {num(0, 1, INFINITY)}},
      {"123456789012", "0", {num(0, 0, 123456789012.0f)}},
      {"-2147483648", "0", {num(0, 0, -2147483648.0f)}},
      {"0.1", "0", {num(0, 1, 0.1f)}},
      {"16777217", "0", {num(0, 0, 16777216.0f)}},
  };
  return table;
}

// Writes newlines as "\n" so that a statement in a trace message stays on one line.
std::string show(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else out.push_back(c);
  }
  return out;
}

TEST(Normaliser, EdgeCaseTable) {
  for (const Case& c : cases()) {
    SCOPED_TRACE("statement: " + show(c.statement));
    SQLRule rule(c.statement);
    EXPECT_EQ(rule.templateText, c.templateText);
    // The ASSERT ends the row on a count mismatch, before the lookups below would report each
    // missing key separately.
    ASSERT_EQ(rule.variables.size(), c.variables.size());
    for (const Var& expected : c.variables) {
      SCOPED_TRACE("key " + std::to_string(expected.key));
      auto found = rule.variables.find(expected.key);
      ASSERT_NE(found, rule.variables.end());
      const SQLVariable& v = found->second;
      EXPECT_EQ(v.type, expected.type);
      if (expected.type == SQLVariable::Text) {
        EXPECT_TRUE(v.fixed);
        EXPECT_EQ(v.text, expected.text);
        EXPECT_FALSE(v.hasMin);
        EXPECT_FALSE(v.hasMax);
        EXPECT_EQ(v.min, 0.0f);
        EXPECT_EQ(v.max, 0.0f);
        // The key is the middle character of "'a'".
        EXPECT_EQ(rule.templateText.substr(expected.key - 1, 3), "'a'");
      } else {
        EXPECT_FALSE(v.fixed);
        EXPECT_TRUE(v.text.empty());
        EXPECT_TRUE(v.hasMin);
        EXPECT_TRUE(v.hasMax);
        // EXPECT_EQ suffices because no row expects NaN, and infinities compare equal to
        // themselves.
        EXPECT_EQ(v.min, expected.value);
        EXPECT_EQ(v.max, expected.value);
        // -0 compares equal to 0, so only signbit shows that the minus of "-0x1F" was kept.
        if (expected.negativeZero) {
          EXPECT_TRUE(std::signbit(v.min));
        }
        // For numbers, the key is the offset of the '0' that replaced the literal.
        EXPECT_EQ(rule.templateText[expected.key], '0');
      }
    }
  }
}

struct ErrorCase {
  std::string statement;
  std::string message;
};

// The normaliser throws std::string messages; an error of any other type escapes the catch and
// fails the test.
TEST(Normaliser, Errors) {
  // Quote offsets are those of the opening quote left unclosed. In "'a''" the doubled quote is
  // read as an escaped quote, so the quote at 0 never closes. NUL offsets are those of the NUL
  // byte itself, counted over the full string.
  const std::vector<ErrorCase> errors = {
      {"'abc", "Syntax Error: invalid quote at offset 0"},
      {"x='", "Syntax Error: invalid quote at offset 2"},
      {"'a''", "Syntax Error: invalid quote at offset 0"},
      {"'x' 'y", "Syntax Error: invalid quote at offset 4"},
      {"/* a /* b */ c", "Syntax Error: unclosed block comment"},
      {"a/2*3", "Syntax Error: unclosed block comment"},
      {"/*", "Syntax Error: unclosed block comment"},
      {"*/*", "Syntax Error: unclosed block comment"},
      {"1 /* 'x", "Syntax Error: unclosed block comment"},
      // The real drivers stop at a NUL: what follows it would be checked
      // but never run.
      {std::string("DELETE FROM w --\0 WHERE id = 99", 31), "Syntax Error: NUL byte at offset 16"},
      {std::string("\0", 1), "Syntax Error: NUL byte at offset 0"},
      {std::string("'a\0b'", 5), "Syntax Error: NUL byte at offset 2"},
  };
  for (const ErrorCase& e : errors) {
    SCOPED_TRACE("statement: " + e.statement);
    try {
      SQLRule rule(e.statement);
      // ADD_FAILURE rather than FAIL, so the remaining statements are still tried.
      ADD_FAILURE() << "no error; template " << rule.templateText;
    } catch (const std::string& message) {
      EXPECT_EQ(message, e.message);
    }
  }
}

TEST(Normaliser, LongOffsetInQuoteError) {
  // 1000 spaces put the opening quote at offset 1000, checking that a four-digit offset is written
  // in full.
  std::string statement(1000, ' ');
  statement += "'open";
  try {
    SQLRule rule(statement);
    FAIL();
  } catch (const std::string& message) {
    EXPECT_EQ(message, "Syntax Error: invalid quote at offset 1000");
  }
}

TEST(Normaliser, IdIsCrc32OfTemplate) {
  SQLRule rule("SELECT 0");
  EXPECT_EQ(rule.id, "1178090d");
  EXPECT_EQ(rule.crc, 0x1178090du);

  SQLRule example("x = 5");
  EXPECT_EQ(example.templateText, "x = 0");
  EXPECT_EQ(example.crc, 0x305c91e0u);
  EXPECT_EQ(example.id, "305c91e0");

  // The empty template checksums to 0, and the id is still padded to eight digits.
  SQLRule empty("");
  EXPECT_EQ(empty.crc, 0u);
  EXPECT_EQ(empty.id, "00000000");

  for (const Case& c : cases()) {
    SQLRule r(c.statement);
    boost::crc_32_type crc;
    crc.process_bytes(r.templateText.data(), r.templateText.size());
    EXPECT_EQ(r.crc, crc.checksum()) << c.statement;
    char id[9];
    // %08x gives eight lowercase, zero-padded hex digits; the buffer holds those plus the
    // terminating NUL.
    std::snprintf(id, sizeof id, "%08x", r.crc);
    EXPECT_EQ(r.id, id);
    EXPECT_EQ(r.id.size(), 8u);
  }
}

// zlib's CRC works a word and a block at a time after aligning its start;
// every length around those sizes, from every start alignment, must give
// boost's crc_32_type, the checksum the rule ids have always been.
TEST(Normaliser, ChecksumAgreesWithBoostCrcAtEveryLengthAndAlignment) {
  // 16 spare bytes keep every read in range: the largest start, 15, plus a length of up to 4096
  // stays inside 4112 bytes.
  std::string bytes(4096 + 16, '\0');
  uint32_t seed = 12345;
  // Fills the buffer with pseudo-random bytes from a fixed-seed linear congruential step, taking
  // the high byte, so every run checks the same data.
  for (char& c : bytes) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
  for (size_t align = 0; align < 16; ++align) {
    // Every length from 0 to 299, then steps of 97 (300, 397, up to 4083) to reach the larger
    // sizes without testing each one.
    for (size_t length = 0; length <= 4096; length += length < 300 ? 1 : 97) {
      boost::crc_32_type expected;
      expected.process_bytes(bytes.data() + align, length);
      // ASSERT stops at the first disagreement instead of reporting thousands.
      ASSERT_EQ(crc32Of(bytes.data() + align, length), expected.checksum())
          << "alignment " << align << ", length " << length;
    }
  }
}

// Long runs of plain bytes are skipped many at a time: a literal or comment
// mark at any position of such a run, with plain bytes (high bytes among
// them) on both sides, is still seen.
TEST(Normaliser, MarksAnywhereInLongPlainRunsAreSeen) {
  // 33 bytes with no literal or comment meaning of their own, non-ASCII bytes among them.
  const std::string plain = " ,()=<>\xc3\xa9\t\n;!?[]%^&|~#\x7f\xb5\xb9\x8a{}+.:\"\\";
  struct Probe {
    std::string text;
    std::string templated;
    int keyOffset;  // from the probe's start; -1: no variable
    int type;
    float value;
  };
  // keyOffset is 1 for the text because its key is the 'a'; the two comment probes leave no
  // variable.
  const Probe probes[] = {
      {"5", "0", 0, SQLVariable::Integer, 5},       {"-7", "0", 0, SQLVariable::Integer, -7},
      {"'q'", "'a'", 1, SQLVariable::Text, 0},      {"-- 5\n", "-- 5\n", -1, 0, 0},
      {"/* 5 */", "/* 5 */", -1, 0, 0},             {"2.5", "0", 0, SQLVariable::Float, 2.5f},
  };
  for (const Probe& probe : probes) {
    // Shifting the probe over 48 start offsets varies where it falls relative to any run the scan
    // skips at once.
    for (size_t at = 0; at < 48; ++at) {
      SCOPED_TRACE(probe.text + " at " + std::to_string(at));
      std::string before, after;
      for (size_t k = 0; k < at; ++k) before += plain[k % plain.size()];
      // A stride of 7 over the 33 plain bytes visits each of them, since 7 and 33 share no factor,
      // so the 40 trailing bytes include every plain byte.
      for (size_t k = 0; k < 40; ++k) after += plain[(k * 7) % plain.size()];
      const SQLRule rule(before + probe.text + after);
      EXPECT_EQ(rule.templateText, before + probe.templated + after);
      if (probe.keyOffset < 0) {
        EXPECT_TRUE(rule.variables.empty());
        continue;
      }
      ASSERT_EQ(rule.variables.size(), 1u);
      // Keys are absolute offsets, so the probe's own offset is added to its start.
      EXPECT_EQ(rule.variables.begin()->first, static_cast<int>(at) + probe.keyOffset);
      const SQLVariable& v = rule.variables.begin()->second;
      EXPECT_EQ(v.type, probe.type);
      if (probe.type == SQLVariable::Text) {
        EXPECT_EQ(v.text, "q");
      } else {
        EXPECT_EQ(v.min, probe.value);
      }
    }
  }
}

// A closing or doubled quote is looked for a block at a time near the
// opening quote and further on by another search: at any distance it is
// found, and a missing one is still an error.
TEST(Normaliser, QuotesAtAnyDistanceInTexts) {
  // Lengths 0 to 69 one by one, then 70, 83 and every 13th up to 148.
  for (size_t length = 0; length < 150; length += length < 70 ? 1 : 13) {
    // Every doubled-quote position within 20 of either end, and every 7th one in between.
    for (size_t at = 0; at <= length; at += at < 20 || at + 20 > length ? 1 : 7) {
      SCOPED_TRACE("length " + std::to_string(length) + ", doubled quote at " + std::to_string(at));
      const std::string text = std::string(at, 'q') + "''" + std::string(length - at, '7');
      const SQLRule rule("x = '" + text + "' AND y = 1");
      // The whole text becomes 'a' however long it is, and y's 1 becomes 0, showing the scan
      // resumed after the right quote.
      EXPECT_EQ(rule.templateText, "x = 'a' AND y = 0");
      ASSERT_EQ(rule.variables.size(), 2u);
      // The doubled quote stays doubled in the stored text, as in "'it''s'".
      EXPECT_EQ(rule.variables.begin()->second.text, text);
      // Without the closing quote, the doubled one alone must not end the text, so parsing throws.
      EXPECT_THROW(SQLRule("x = '" + text), std::string);
    }
  }
}

TEST(Normaliser, CreatedAndStamp) {
  // created must be a time read during construction, so it lies between these two readings.
  const int32_t before = static_cast<int32_t>(std::time(nullptr));
  SQLRule rule("SELECT 0");
  const int32_t after = static_cast<int32_t>(std::time(nullptr));
  EXPECT_GE(rule.created, before);
  EXPECT_LE(rule.created, after);
  // Xor undoes itself, so created can be recovered as stamp ^ crc ^ STAMP_MASK.
  EXPECT_EQ(rule.stamp, rule.created ^ static_cast<int32_t>(rule.crc) ^ STAMP_MASK);
  EXPECT_EQ(STAMP_MASK, 0x5a3c);
}

TEST(Normaliser, KeepsEverythingElseByteForByte) {
  // Mixed case, tabs, quoted names, CRLF and comments holding a quote and a digit all survive
  // unchanged; x2 and the comment's 9 yield no variable.
  const std::string statement = "  sElEcT\t\"Col_A\", [x2]  FROM\r\n T -- tail 'q\n/* c 9 */";
  SQLRule rule(statement);
  EXPECT_EQ(rule.templateText, statement);
  EXPECT_TRUE(rule.variables.empty());
}

TEST(Normaliser, ManyLiteralsKeysIncrease) {
  std::string statement = "INSERT INTO t VALUES ";
  // Each tuple holds an Integer, a text and -1.5, so 500 tuples give 1500 variables.
  for (int k = 0; k < 500; ++k) statement += "(" + std::to_string(k) + ", 'v" + std::to_string(k) + "', -1.5),";
  // Drops the trailing comma.
  statement.pop_back();
  SQLRule rule(statement);
  ASSERT_EQ(rule.variables.size(), 1500u);
  int k = 0;
  // The map iterates in key order, which is statement order, so k % 3 tells which member of a
  // tuple an entry is and k / 3 which tuple.
  for (const auto& entry : rule.variables) {
    if (k % 3 == 0) {
      EXPECT_EQ(entry.second.type, SQLVariable::Integer);
      EXPECT_EQ(entry.second.min, static_cast<float>(k / 3));
    } else if (k % 3 == 1) {
      EXPECT_EQ(entry.second.text, "v" + std::to_string(k / 3));
    } else {
      EXPECT_EQ(entry.second.type, SQLVariable::Float);
      EXPECT_EQ(entry.second.min, -1.5f);
    }
    ++k;
  }
}

TEST(Normaliser, DecimalConversionAgreesWithStrtof) {
  // Includes values below the normal float range and beyond the largest float, and texts ending in
  // "e" or ".", whose trailing mark strtof also leaves unread.
  const char* texts[] = {"0.1", "3.14159265358979", "0.000000000000000000000000000000000000000000001",
                         "0.00000000000000000000000000000000000000000000000001", "3.4028235e38", "3.5e38",
                         "123456789.123456789", "0.000001", "0.0000000000000000000000000000000000000117549435", "7e", "9.e2",
                         "00000000000000000000001", "340282356779733661637539395458142568448"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    SQLRule rule(text);
    ASSERT_EQ(rule.variables.size(), 1u);
    // The parser must agree with strtof to the last bit, rounding and overflow included.
    float expected = std::strtof(text, nullptr);
    const float got = rule.variables.begin()->second.min;
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      EXPECT_EQ(got, expected);
    }
    // A leading minus joins the literal, and the result must be the exact negation of the unsigned
    // reading.
    SQLRule negative(std::string("-") + text);
    EXPECT_EQ(negative.variables.begin()->second.min, -expected);
  }
}

// Short numbers take a faster way than the decimal conversion; every digit
// count, point position and sign must still give strtof's float.
TEST(Normaliser, ShortNumbersAgreeWithStrtof) {
  // A fixed seed gives the same 4000 random numbers on every run, after seven hand-picked ones.
  uint32_t seed = 99;
  std::vector<std::string> texts = {"16777217", "8388608.5", "0.3", "2.675", "9999999", "1.0000001", "0.0000001"};
  for (int round = 0; round < 400; ++round) {
    for (int digits = 1; digits <= 10; ++digits) {
      std::string number;
      for (int d = 0; d < digits; ++d) {
        seed = seed * 1103515245u + 12345u;
        number.push_back(static_cast<char>('0' + (seed >> 16) % 10));
      }
      seed = seed * 1103515245u + 12345u;
      // Picks a point index from 0 to size + 1, where 0 and size + 1 leave no point. For "4821", 2
      // gives "48.21" and 4 gives "4821.".
      const size_t point = (seed >> 16) % (number.size() + 2);  // past the end: no point
      if (point > 0 && point <= number.size()) number.insert(point, ".");
      texts.push_back(number);
    }
  }
  std::string statement;
  // Joined by ", -", so every number but the first is parsed with a leading minus.
  for (const std::string& text : texts) statement += (statement.empty() ? "" : ", -") + text;
  const SQLRule rule(statement);
  ASSERT_EQ(rule.variables.size(), texts.size());
  size_t k = 0;
  for (const auto& entry : rule.variables) {
    // Rebuilds the text with the same sign the statement gave it.
    const std::string text = (k == 0 ? "" : "-") + texts[k];
    EXPECT_EQ(entry.second.min, std::strtof(text.c_str(), nullptr)) << text;
    ++k;
  }
}

TEST(Normaliser, ConstructorsOfVariable) {
  // The default is an unfixed Integer with no bounds.
  SQLVariable plain;
  EXPECT_EQ(plain.type, SQLVariable::Integer);
  EXPECT_FALSE(plain.fixed);
  EXPECT_TRUE(plain.text.empty());
  EXPECT_FALSE(plain.hasMin);
  EXPECT_FALSE(plain.hasMax);
  EXPECT_EQ(plain.min, 0.0f);
  EXPECT_EQ(plain.max, 0.0f);

  // The string constructor fixes the text and sets no bounds, for Regex as for Text.
  SQLVariable text(SQLVariable::Regex, std::string("[0-9]+"));
  EXPECT_EQ(text.type, SQLVariable::Regex);
  EXPECT_TRUE(text.fixed);
  EXPECT_EQ(text.text, "[0-9]+");
  EXPECT_FALSE(text.hasMin);
  EXPECT_FALSE(text.hasMax);
  EXPECT_EQ(text.min, 0.0f);
  EXPECT_EQ(text.max, 0.0f);

  // The float constructor sets both bounds to the value.
  SQLVariable number(SQLVariable::Float, 2.5f);
  EXPECT_EQ(number.type, SQLVariable::Float);
  EXPECT_FALSE(number.fixed);
  EXPECT_TRUE(number.text.empty());
  EXPECT_TRUE(number.hasMin);
  EXPECT_TRUE(number.hasMax);
  EXPECT_EQ(number.min, 2.5f);
  EXPECT_EQ(number.max, 2.5f);
}

TEST(Normaliser, EmptyRule) {
  // Unlike SQLRule(""), whose id is "00000000", a default rule has no id at all.
  SQLRule rule;
  EXPECT_TRUE(rule.templateText.empty());
  EXPECT_TRUE(rule.id.empty());
  EXPECT_TRUE(rule.variables.empty());
  EXPECT_EQ(rule.created, 0);
  EXPECT_EQ(rule.stamp, 0);
  EXPECT_EQ(rule.crc, 0u);
}

TEST(Normaliser, ReparseReplacesEverything) {
  SQLRule rule("a = 1 AND b = 'x'");
  // parse replaces both template and variables; the literal of "c = 2" is at offset 4.
  rule.parse("c = 2");
  EXPECT_EQ(rule.templateText, "c = 0");
  ASSERT_EQ(rule.variables.size(), 1u);
  EXPECT_EQ(rule.variables.begin()->first, 4);
  // A failing parse leaves no variables behind (valgrind/ASan see no leak).
  EXPECT_THROW(rule.parse("d = 3 AND e = 'open"), std::string);
  EXPECT_TRUE(rule.variables.empty());
}

// A rule parsed again reuses the block of its old variables: whatever the
// statements before, each parse must give what a fresh rule gives.
TEST(Normaliser, ParsingAgainGivesWhatAFreshRuleGives) {
  // Three hundred tuples give 600 variables, far more than any other statement in the list.
  std::string many = "INSERT INTO t VALUES ";
  for (int k = 0; k < 300; ++k) many += "(" + std::to_string(k) + ", 'v" + std::to_string(k) + "'),";
  many.pop_back();
  // Large, small, large again, empty, the edge table and large last, so the reused block shrinks
  // and grows between parses.
  std::vector<std::string> statements = {many, "x = 1", many + " -- 9", ""};
  for (const Case& c : cases()) statements.push_back(c.statement);
  statements.push_back(many);
  SQLRule reused;
  for (const std::string& statement : statements) {
    SCOPED_TRACE("statement: " + show(statement.substr(0, 60)));
    reused.parse(statement);
    const SQLRule fresh(statement);
    EXPECT_EQ(reused.templateText, fresh.templateText);
    EXPECT_EQ(reused.id, fresh.id);
    ASSERT_EQ(reused.variables.size(), fresh.variables.size());
    auto other = fresh.variables.begin();
    for (const auto& entry : reused.variables) {
      EXPECT_EQ(entry.first, other->first);
      EXPECT_EQ(entry.second.type, other->second.type);
      EXPECT_EQ(entry.second.text, other->second.text);
      // Compared separately because -0 equals 0, as for "-0x1F".
      EXPECT_EQ(std::signbit(entry.second.min), std::signbit(other->second.min));
      // Equal, or NaN, which no value equals.
      EXPECT_TRUE(entry.second.min == other->second.min || std::isnan(entry.second.min));
      ++other;
    }
  }
}

}  // namespace

// The rule file format, byte for byte, and the reader's
// behaviour on damaged and hostile files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include <boost/crc.hpp>

#include "rules/rule_archive.h"
#include "rules/rules.h"
#include "test_util.h"

namespace {

// Encodes rules that the caller keeps, such as rules on the stack, by wrapping their pointers in a
// local RuleList built from the initializer list.
std::string encode(std::initializer_list<SQLRule*> rules) {
  RuleList list(rules);
  return encodeRuleArchive(list);
}

// Reads `bytes` into a guarded list and returns how many rules came out. The reader's own result
// goes to `complete` when asked for; it is true only when the archive was read to its last rule.
// The count can be above zero while `complete` is false, because rules read before a fault are
// kept.
size_t readCount(const std::string& bytes, bool* complete = nullptr) {
  ListGuard g;
  bool whole = readRuleArchive(bytes.data(), bytes.size(), g.list);
  if (complete) *complete = whole;
  return g.list.size();
}

// 41 is the 35-byte header, the 2-byte list preamble and the 4-byte rule count of 0. Such a file
// reads as whole, with no rules.
TEST(Archive, EmptyListIs41Bytes) {
  RuleList empty;
  const std::string bytes = encodeRuleArchive(empty);
  EXPECT_EQ(hex(bytes), hex(kHeader + bytesOf({0, 0}) + u32le(0)));
  EXPECT_EQ(bytes.size(), 41u);
  EXPECT_EQ(kRuleArchiveHeaderSize, 35u);
  bool complete = false;
  EXPECT_EQ(readCount(bytes, &complete), 0u);
  EXPECT_TRUE(complete);
}

// The statement "x = 5" is stored as the template "x = 0" plus one Integer variable under key 4,
// whose min and max both hold the literal's value.
TEST(Archive, WorkedExample105Bytes) {
  SQLRule rule("x = 5");
  const std::string bytes = encode({&rule});
  ASSERT_EQ(bytes.size(), 105u);
  // The stamp depends on when the rule was made, so the expected bytes take it from the rule and
  // not from a constant.
  const std::string stamp = u32le(static_cast<uint32_t>(rule.stamp));
  const std::string expected = kHeader +                      // 0
                               bytesOf({0, 0}) +              // 35 list preamble
                               u32le(1) +                     // 37 one rule
                               bytesOf({1, 0, 1, 0}) +        // 41 class id 1, tracking 1, version 0
                               u32le(0) +                     // 45 object id 0
                               stamp +                        // 49
                               bytesOf({0xe0, 0x91, 0x5c, 0x30}) +  // 53 crc
                               u32le(5) + "x = 0" +           // 57 template
                               bytesOf({0, 0}) +              // 66 map preamble
                               u32le(1) +                     // 68 one entry
                               bytesOf({0, 0}) +              // 72 entry preamble
                               u32le(4) +                     // 74 key 4
                               bytesOf({4, 0, 1, 0}) +        // 78 class id 4, tracking 1, version 0
                               u32le(1) +                     // 82 object id 1
                               u32le(0) +                     // 86 Integer
                               bytesOf({0}) +                 // 90 not fixed
                               u32le(0) +                     // 91 empty text
                               bytesOf({1, 0, 0, 0xa0, 0x40}) +  // 95 hasMin, 5.0
                               bytesOf({1, 0, 0, 0xa0, 0x40});   // 100 hasMax, 5.0
  EXPECT_EQ(hex(bytes), hex(expected));
  // The stamp is created ^ crc ^ STAMP_MASK. That is why a reader that gets stamp and crc back can
  // rebuild `created`, as the checks below expect.
  EXPECT_EQ(rule.stamp, rule.created ^ static_cast<int32_t>(0x305c91e0) ^ STAMP_MASK);

  ListGuard g;
  ASSERT_TRUE(readRuleArchive(bytes.data(), bytes.size(), g.list));
  ASSERT_EQ(g.list.size(), 1u);
  const SQLRule& read = *g.list[0];
  EXPECT_EQ(read.templateText, "x = 0");
  EXPECT_EQ(read.crc, 0x305c91e0u);
  // The id is the crc written as eight lowercase hex digits.
  EXPECT_EQ(read.id, "305c91e0");
  EXPECT_EQ(read.stamp, rule.stamp);
  EXPECT_EQ(read.created, rule.created);
  ASSERT_EQ(read.variables.size(), 1u);
  const SQLVariable& v = read.variables.at(4);
  EXPECT_EQ(v.type, SQLVariable::Integer);
  EXPECT_FALSE(v.fixed);
  EXPECT_TRUE(v.hasMin);
  EXPECT_TRUE(v.hasMax);
  EXPECT_EQ(v.min, 5.0f);
  EXPECT_EQ(v.max, 5.0f);
}

// Class and tracking preambles are written only where a type first appears. Object ids keep
// counting across rules and variables: rule a is 0, its variable 1, rule b 2 and b's variable 3.
TEST(Archive, SecondRuleCarriesNoPreambles) {
  SQLRule a("x = 5");
  SQLRule b("y = 'q'");
  const std::string one = encode({&a});
  const std::string two = encode({&a, &b});
  // The first rule's bytes are the same; only the count differs.
  EXPECT_EQ(two.substr(41, one.size() - 41), one.substr(41));
  // The second rule starts where the one-rule file ends, because the first rule's bytes are the
  // same in both files.
  const std::string second = two.substr(one.size());
  const std::string stamp = u32le(static_cast<uint32_t>(b.stamp));
  // A text literal becomes 'a' in the template. A variable of type 2 writes a fixed byte, its
  // text, and then both min and max as a flag plus a float, even when both flags are 0.
  const std::string expected = bytesOf({1, 0}) + u32le(2) + stamp + u32le(b.crc) + u32le(7) + "y = 'a'" +
                               u32le(1) +                    // no map preamble
                               u32le(5) +                    // no entry preamble; key 5
                               bytesOf({4, 0}) + u32le(3) +  // no variable preamble; object id 3
                               u32le(2) + bytesOf({1}) + u32le(1) + "q" + bytesOf({0}) + u32le(0) +
                               bytesOf({0}) + u32le(0);
  EXPECT_EQ(hex(second), hex(expected));
  EXPECT_EQ(readCount(two), 2u);
}

// The walk starts at 35, the end of the header. The map preamble is written with the first rule
// even though that map is empty. The first map entry, in the second rule, then carries the entry
// and variable preambles.
TEST(Archive, PreamblesFollowFirstAppearance) {
  SQLRule a("SELECT a FROM t");
  SQLRule b("x = 1");
  const std::string bytes = encode({&a, &b});
  size_t p = 35;
  EXPECT_EQ(hex(bytes.substr(p, 6)), hex(bytesOf({0, 0}) + u32le(2)));
  p += 6;
  EXPECT_EQ(hex(bytes.substr(p, 8)), hex(bytesOf({1, 0, 1, 0}) + u32le(0)));
  // Skips the class preamble and object id (8), then the stamp and crc (8).
  p += 8 + 8;
  EXPECT_EQ(bytes.substr(p, 4 + 15), u32le(15) + "SELECT a FROM t");
  p += 19;
  EXPECT_EQ(hex(bytes.substr(p, 6)), hex(bytesOf({0, 0}) + u32le(0)));  // map preamble, no entries
  p += 6;
  EXPECT_EQ(hex(bytes.substr(p, 6)), hex(bytesOf({1, 0}) + u32le(1)));  // second rule, object id 1
  // The second rule's class id and object id 1 (6 bytes), then its stamp and crc (8). The 4 + 5
  // below is the length field and the 5-byte template "x = 0".
  p += 6 + 8;
  p += 4 + 5;
  EXPECT_EQ(hex(bytes.substr(p, 4)), hex(u32le(1)));  // entry count, no map preamble
  p += 4;
  EXPECT_EQ(hex(bytes.substr(p, 14)),
            hex(bytesOf({0, 0}) + u32le(4) + bytesOf({4, 0, 1, 0}) + u32le(2)));  // entry and variable preambles
  EXPECT_EQ(readCount(bytes), 2u);
}

// Covers edge values: an empty template, an unknown type code, a crc that is not the template's, a
// negative stamp, and a max that is kept although hasMax is false.
TEST(Archive, RoundTripOfEveryField) {
  SQLRule a("SELECT * FROM t WHERE id = 42 AND name = 'O''Brien' AND v IN (1.5, -0x10, 'x')");
  SQLRule b("");
  SQLRule c("UPDATE t SET a = 'z' WHERE k = 7");
  ASSERT_EQ(c.variables.size(), 2u);
  // The variable map is ordered by key, so begin and rbegin give the first and last literal of
  // this statement: the text 'z' and the number 7.
  const int textKey = c.variables.begin()->first;
  const int numberKey = c.variables.rbegin()->first;
  SQLVariable* regex = &c.variables.at(textKey);
  regex->type = SQLVariable::Regex;
  regex->text = "[a-z]+";
  SQLVariable* range = &c.variables.at(numberKey);
  range->hasMin = true;
  range->min = -1.25f;
  range->hasMax = false;
  range->max = 99.5f;
  // The writer keeps this crc as it is and derives id and created from it, as the checks after
  // encoding show.
  c.crc = 0xdeadbeef;  // a crc that is not the template's
  c.stamp = -123456;
  a.variables.at(27).type = 7;  // an unknown type code is kept

  // Encoding changes the rules it writes: id and created are recomputed from crc and stamp.
  const std::string bytes = encode({&a, &b, &c});
  EXPECT_EQ(c.id, "deadbeef");  // recomputed by the writer
  EXPECT_EQ(c.created, c.stamp ^ static_cast<int32_t>(0xdeadbeef) ^ STAMP_MASK);

  ListGuard g;
  ASSERT_TRUE(readRuleArchive(bytes.data(), bytes.size(), g.list));
  ASSERT_EQ(g.list.size(), 3u);
  const SQLRule* originals[] = {&a, &b, &c};
  for (int k = 0; k < 3; ++k) {
    const SQLRule& o = *originals[k];
    const SQLRule& r = *g.list[k];
    SCOPED_TRACE(o.templateText);
    EXPECT_EQ(r.templateText, o.templateText);
    EXPECT_EQ(r.crc, o.crc);
    EXPECT_EQ(r.stamp, o.stamp);
    EXPECT_EQ(r.created, o.created);
    EXPECT_EQ(r.id, o.id);
    ASSERT_EQ(r.variables.size(), o.variables.size());
    auto it = r.variables.begin();
    for (const auto& entry : o.variables) {
      EXPECT_EQ(it->first, entry.first);
      const SQLVariable& x = entry.second;
      const SQLVariable& y = it->second;
      EXPECT_EQ(y.type, x.type);
      EXPECT_EQ(y.fixed, x.fixed);
      EXPECT_EQ(y.text, x.text);
      EXPECT_EQ(y.hasMin, x.hasMin);
      EXPECT_EQ(y.min, x.min);
      EXPECT_EQ(y.hasMax, x.hasMax);
      EXPECT_EQ(y.max, x.max);
      ++it;
    }
  }
  EXPECT_EQ(g.list[2]->id, "deadbeef");
  // The fixed Regex was compiled by the reader.
  SQLVariable probe(SQLVariable::Text, std::string("abc"));
  // "[a-z]+" accepts "abc" but not "abc1", so the compiled pattern must match the whole text and
  // not just a part of it.
  EXPECT_TRUE(g.list[2]->variables.at(textKey).match(probe, false));
  SQLVariable probe2(SQLVariable::Text, std::string("abc1"));
  EXPECT_FALSE(g.list[2]->variables.at(textKey).match(probe2, false));
  // Writing what was read gives the same bytes.
  EXPECT_EQ(encodeRuleArchive(g.list), bytes);
}

// When a pattern fails to compile, the variable turns into Text. This happens in the writer, after
// the type has been written, and again in the reader. The file keeps type 3, while both rules in
// memory end up as Text.
TEST(Archive, InvalidRegexReadsAsTextAndIsWrittenBackAsRegex) {
  SQLRule rule("x = 'a['");
  SQLVariable* v = &rule.variables.at(5);
  v->type = SQLVariable::Regex;
  v->text = "a[";
  // Written with type 3, and the writer's own compile turns it into Text.
  const std::string bytes = encode({&rule});
  EXPECT_EQ(v->type, SQLVariable::Text);
  // The variable's bytes: type 3, fixed byte 1, length 2 and the text "a[".
  EXPECT_NE(bytes.find(u32le(3) + bytesOf({1}) + u32le(2) + "a["), std::string::npos);

  ListGuard g;
  ASSERT_TRUE(readRuleArchive(bytes.data(), bytes.size(), g.list));
  ASSERT_EQ(g.list.size(), 1u);
  const SQLVariable& read = g.list[0]->variables.at(5);
  EXPECT_EQ(read.type, SQLVariable::Text);
  EXPECT_EQ(read.text, "a[");
  EXPECT_TRUE(read.fixed);
  // The variable's type sits 21 bytes before the end: the file says 3.
  EXPECT_EQ(bytes.substr(bytes.size() - 21, 4), u32le(3));
  // The writer compiles a pattern after writing its text, so what memory holds is what
  // is written: a variable read as Text is written as Text.
  const std::string again = encodeRuleArchive(g.list);
  // 21 = type 4 + fixed 1 + length 4 + "a[" 2 + hasMin and min 5 + hasMax and max 5. The rewritten
  // file has type 2, Text, in that place.
  EXPECT_EQ(again.substr(again.size() - 21, 4), u32le(2));
}

// A pattern is compiled only when the variable is fixed. Here neither writer nor reader compiles
// it, so the invalid pattern stays a Regex on both sides.
TEST(Archive, NotFixedRegexIsNotCompiled) {
  SQLRule rule("x = 'a['");
  SQLVariable* v = &rule.variables.at(5);
  v->type = SQLVariable::Regex;
  v->fixed = false;
  v->text = "a[";
  const std::string bytes = encode({&rule});
  EXPECT_EQ(v->type, SQLVariable::Regex);
  ListGuard g;
  ASSERT_TRUE(readRuleArchive(bytes.data(), bytes.size(), g.list));
  EXPECT_EQ(g.list[0]->variables.at(5).type, SQLVariable::Regex);
}

// A cut keeps every rule that lies wholly before it. For example, a cut exactly at firstEnd keeps
// rule a but is not complete. Only the full length reads as complete, with both rules.
TEST(Archive, TruncationAtEveryOffsetOfATwoRuleFile) {
  SQLRule a("SELECT * FROM t WHERE id = 42 AND name = 'O''Brien'");
  SQLRule b("DELETE FROM t WHERE x < 1.5");
  const size_t firstEnd = encode({&a}).size();  // same length as in the two-rule file
  const std::string bytes = encode({&a, &b});
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::string part = bytes.substr(0, cut);
    ListGuard g;
    const bool complete = readRuleArchive(part.data(), part.size(), g.list);
    // Past firstEnd but short of the end, the partly read second rule is dropped and the first one
    // stays.
    const size_t expected = cut >= bytes.size() ? 2 : cut >= firstEnd ? 1 : 0;
    ASSERT_EQ(g.list.size(), expected);
    EXPECT_EQ(complete, cut == bytes.size());
    if (expected >= 1) {
      EXPECT_EQ(g.list[0]->templateText, a.templateText);
      EXPECT_EQ(g.list[0]->variables.size(), 2u);
    }
  }
}

// A cut exactly at the end of the first rule keeps it, even though the rule count promises two
// rules. One stray byte after it changes nothing.
TEST(Archive, SmallFirstRuleCutRightAfterItIsKept) {
  SQLRule a("");  // the smallest rule: 26 bytes with preambles
  SQLRule b("x = 1");
  const std::string bytes = encode({&a, &b});
  const size_t firstEnd = encode({&a}).size();
  EXPECT_EQ(readCount(bytes.substr(0, firstEnd)), 1u);
  EXPECT_EQ(readCount(bytes.substr(0, firstEnd + 1)), 1u);
}

TEST(Archive, HeaderMismatchReadsNothing) {
  SQLRule rule("x = 5");
  const std::string good = encode({&rule});
  ASSERT_EQ(readCount(good), 1u);
  struct Patch {
    size_t offset;
    int value;
    size_t expected;
  };
  const Patch patches[] = {
      {0, 21, 0},    // signature length
      {4, 'S', 0},   // signature text
      {25, 'f', 0},  // signature text
      {26, 4, 0},    // library version above 3
      {26, 2, 1},    // an older library version is accepted
      {26, 0, 1},
      {27, 8, 0},  // size of int
      {28, 8, 0},  // size of long
      {29, 8, 0},  // size of float
      {30, 4, 0},  // size of double
      {31, 0, 0},  // probe
      {34, 1, 0},  // probe
  };
  // Each patch is made on a fresh copy of `good` and changes one byte. An expected value of 1
  // means that byte is not checked strictly.
  for (const Patch& p : patches) {
    SCOPED_TRACE("offset " + std::to_string(p.offset));
    std::string bytes = good;
    bytes[p.offset] = static_cast<char>(p.value);
    EXPECT_EQ(readCount(bytes), p.expected);
  }
  // No input, half a header, and a header with no list after it all give no rules.
  EXPECT_EQ(readCount(""), 0u);
  EXPECT_EQ(readCount(kHeader.substr(0, 20)), 0u);
  EXPECT_EQ(readCount(kHeader), 0u);
}

// Offsets in the one-rule worked example.
enum : size_t {
  // Each offset is where a field starts in WorkedExample105Bytes. A tracking field sits two bytes
  // after its class id.
  kListTracking = 35,
  kRuleCount = 37,
  kRuleClassId = 41,
  kRuleTracking = 43,
  kRuleObjectId = 45,
  kTemplateLength = 57,
  kMapTracking = 66,
  kEntryCount = 68,
  kEntryTracking = 72,
  kVarClassId = 78,
  kVarTracking = 80,
  kVarObjectId = 82,
  kTextLength = 91,
};

// Overwrites replacement.size() bytes at `offset`, so the length of the file stays the same.
std::string patched(std::string bytes, size_t offset, const std::string& replacement) {
  bytes.replace(offset, replacement.size(), replacement);
  return bytes;
}

TEST(Archive, HostileAndDamagedItems) {
  SQLRule rule("x = 5");
  const std::string good = encode({&rule});
  struct Damage {
    const char* name;
    std::string bytes;
    size_t expected;
  };
  // Each case damages one field of `good`. A rule is kept only when all of its fields read. Fields
  // the reader does not check keep the count at 1: the list version, higher object ids, and any
  // nonzero fixed byte. A huge rule count also keeps 1, since the reader stops at the end of the
  // data after the one real rule.
  const std::vector<Damage> cases = {
      {"list tracking 1", patched(good, kListTracking, bytesOf({1})), 0},
      {"list version 7 is not used", patched(good, kListTracking + 1, bytesOf({7})), 1},
      {"rule count 0", patched(good, kRuleCount, u32le(0)), 0},
      {"rule count huge", patched(good, kRuleCount, u32le(0xffffffff)), 1},
      {"rule class id 0", patched(good, kRuleClassId, bytesOf({0, 0})), 0},
      {"rule class id 2", patched(good, kRuleClassId, bytesOf({2, 0})), 0},
      {"null rule pointer", patched(good, kRuleClassId, bytesOf({0xff, 0xff})), 0},
      {"rule tracking 0", patched(good, kRuleTracking, bytesOf({0})), 0},
      {"rule object id 5 (higher) is accepted", patched(good, kRuleObjectId, u32le(5)), 1},
      {"template length huge", patched(good, kTemplateLength, u32le(0xffffffff)), 0},
      {"template length one too many", patched(good, kTemplateLength, u32le(48)), 0},
      {"map tracking 1", patched(good, kMapTracking, bytesOf({1})), 0},
      {"entry count huge", patched(good, kEntryCount, u32le(0xffffffff)), 0},
      {"entry count 2", patched(good, kEntryCount, u32le(2)), 0},
      {"entry count 0: a whole rule, the rest unread", patched(good, kEntryCount, u32le(0)), 1},
      {"entry tracking 1", patched(good, kEntryTracking, bytesOf({1})), 0},
      {"variable class id 3", patched(good, kVarClassId, bytesOf({3, 0})), 0},
      {"null variable pointer", patched(good, kVarClassId, bytesOf({0xff, 0xff})), 0},
      {"variable tracking 0", patched(good, kVarTracking, bytesOf({0})), 0},
      {"variable object id 0 refers back", patched(good, kVarObjectId, u32le(0)), 0},
      {"variable object id 9 is accepted", patched(good, kVarObjectId, u32le(9)), 1},
      {"text length huge", patched(good, kTextLength, u32le(0x7fffffff)), 0},
      {"fixed byte 5 is true", patched(good, 90, bytesOf({5})), 1},
  };
  // The reader's result is ignored here. Only the number of rules it kept is checked.
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    ListGuard g;
    readRuleArchive(d.bytes.data(), d.bytes.size(), g.list);
    EXPECT_EQ(g.list.size(), d.expected);
  }
  // A rule that ends at its entry count is whole.
  ListGuard g;
  std::string noEntries = patched(good, kEntryCount, u32le(0));
  // The file now ends right after the entry count of 0, at 72 bytes, with nothing of the map left
  // to read.
  noEntries.resize(kEntryCount + 4);
  EXPECT_TRUE(readRuleArchive(noEntries.data(), noEntries.size(), g.list));
  ASSERT_EQ(g.list.size(), 1u);
  EXPECT_TRUE(g.list[0]->variables.empty());
}

TEST(Archive, DuplicateKeyKeepsTheFirstVariable) {
  SQLRule rule("f(1, 2)");  // keys 2 and 5
  std::string bytes = encode({&rule});
  // Key of the second entry (no entry preamble): find "05 00 00 00 04 00" and
  // make it 2.
  const size_t at = bytes.find(u32le(5) + bytesOf({4, 0}));
  // The search pairs the key with the 4 0 class id that follows it. The second entry has no
  // preamble, so the key sits directly before that class id.
  ASSERT_NE(at, std::string::npos);
  bytes = patched(bytes, at, u32le(2));
  ListGuard g;
  ASSERT_TRUE(readRuleArchive(bytes.data(), bytes.size(), g.list));
  ASSERT_EQ(g.list.size(), 1u);
  ASSERT_EQ(g.list[0]->variables.size(), 1u);
  // The entry read first, with min 1 from the literal 1, stays. The later entry that has the same
  // key 2 is dropped.
  EXPECT_EQ(g.list[0]->variables.at(2).min, 1.0f);
}

TEST(Archive, KeysOutOfOrderAreSortedAndTheFirstOfAKeyStays) {
  SQLRule rule("f(1, 2, 3)");  // keys 2, 5 and 8
  std::string bytes = encode({&rule});
  // The file's keys become 8, 2, 8: the second 8 is dropped.
  const int keys[] = {2, 5, 8};
  // Entry one (min 1) is re-keyed to 8 and entry two (min 2) to 2. Entry three (min 3) ends up
  // keyed 8 as well and is dropped, so reading gives {2: 2.0, 8: 1.0}.
  const int patchedKeys[] = {8, 2, 8};
  for (int k = 0; k < 3; ++k) {
    const size_t at = bytes.find(u32le(keys[k]) + bytesOf({4, 0}));
    ASSERT_NE(at, std::string::npos);
    bytes = patched(bytes, at, u32le(patchedKeys[k]));
  }
  ListGuard g;
  ASSERT_TRUE(readRuleArchive(bytes.data(), bytes.size(), g.list));
  ASSERT_EQ(g.list.size(), 1u);
  const VariableMap& read = g.list[0]->variables;
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read.begin()->first, 2);
  EXPECT_EQ(read.begin()->second.min, 2.0f);
  EXPECT_EQ(read.rbegin()->first, 8);
  EXPECT_EQ(read.rbegin()->second.min, 1.0f);
}

// Statements whose rule files must keep their bytes: literals of every kind,
// comments, bytes above 0x7f, a NUL, and long statements full of literals.
std::vector<std::string> knownStatements() {
  std::vector<std::string> s = {
      "",
      "SELECT 0",
      "x = 5",
      "SELECT * FROM t WHERE id = 42 AND name = 'O''Brien'",
      "id IN (1,2.5,'x') AND v=1e-5 AND h=0x1F AND n=-0x1F AND f=1.2.3",
      "/* 1 */ 2 -- 3\n 4 AND '' AND 'it''s' AND x=0xFFFFFFFF",
      "SELECT c.id FROM customers c WHERE c.id = 4711 AND o.status = 'OPEN'",
      "UPDATE t SET a = 1, b = 2.5, c = 'x', d = 4, e = 'yy', f = 6, g = 7.25, h = 'z', i = 9 WHERE id = 10",
      "SELECT '\xc3\xa9t\xc3\xa9', \x80" "5, 123456789012, 3.4028235e38, 1e39",
      std::string("SELECT 7\0 tail 'x' 8", 20),
  };
  std::string insert = "INSERT INTO order_lines (order_id, line_no, sku, qty, price, note) VALUES ";
  // Rows are added until the text reaches 10*1024-80 = 10160 bytes, so the statement ends a little
  // past that length. Every value comes from the row number, so the text is the same on every run.
  // The first row gets no separator.
  for (int row = 0; insert.size() < 10 * 1024 - 80; ++row) {
    if (row) insert += ",\n";
    insert += "(" + std::to_string(100000 + row) + ", " + std::to_string(row % 17) + ", 'SKU-" +
              std::to_string(row * 7919 % 100000) + "', " + std::to_string(row % 9 + 1) + ", " +
              std::to_string(row % 1000) + "." + std::to_string(row % 100) + ", 'it''s ok')";
  }
  s.push_back(insert);
  std::string customers = "INSERT INTO customers (id, first_name, email, balance) VALUES ";
  // The same for the second statement, with a limit of 10*1024-120 = 10120 bytes.
  for (int row = 0; customers.size() < 10 * 1024 - 120; ++row) {
    if (row) customers += ",\n";
    customers += "(" + std::to_string(500000 + row) + ", 'Firstname" + std::to_string(row) + "', 'user" +
                 std::to_string(row) + "@example.org', " + std::to_string(row * 13 % 10000) + ".50)";
  }
  s.push_back(customers);
  return s;
}

// The rule of `statement`. The normaliser now refuses a statement with a
// NUL byte, but rule files learnt before hold such templates: that rule is
// made as the normaliser used to make it, its id the CRC-32 of the template
// up to the NUL.
SQLRule* ruleOf(const std::string& statement) {
  // The NUL is replaced by byte 0x01 before the rule is built. The first 0x01 in the template is
  // then turned back into NUL, and crc and id are taken from the rule of the text before the NUL.
  const size_t nul = statement.find('\0');
  if (nul == std::string::npos) return new SQLRule(statement);
  std::string standIn = statement;
  standIn[nul] = '\x01';
  SQLRule* rule = new SQLRule(standIn);
  rule->templateText[rule->templateText.find('\x01')] = '\0';
  // Only crc and id are copied from this rule of the prefix. The template and variables stay those
  // of the whole statement.
  const SQLRule head(statement.substr(0, nul));
  rule->crc = head.crc;
  rule->id = head.id;
  return rule;
}

// The standard CRC-32 from Boost, used here as a fingerprint of a whole file's bytes.
uint32_t boostCrc(const std::string& bytes) {
  boost::crc_32_type crc;
  crc.process_bytes(bytes.data(), bytes.size());
  return crc.checksum();
}

// Ids and file bytes as this code has always made them for these statements
// (with the time-dependent stamp fixed): a change would rename or rewrite the
// rule files already learnt.
TEST(Archive, FilesOfKnownStatementsKeepTheirBytes) {
  struct Known {
    const char* id;
    size_t size;
    uint32_t crc;  // of the file's bytes
  };
  // The entries follow the order of knownStatements. The tenth has the same id as the second
  // because its id comes from "SELECT 7", whose template is the same as that of "SELECT 0".
  const Known known[] = {
      {"00000000", 67, 0xe71eee9bu},    {"1178090d", 108, 0x3b61242au},   {"305c91e0", 105, 0x19501c67u},
      {"0ab4d38b", 180, 0x50ac78edu},   {"df4331af", 386, 0x55bfc4a9u},   {"05afa00d", 262, 0xd4d72566u},
      {"dfa48bb0", 195, 0x5d1c02aau},   {"77303347", 458, 0x5d53d1d5u},   {"62ca9ba9", 244, 0xf22b09ddu},
      {"1178090d", 179, 0xfd86ab0au},   {"cdd5df80", 44836, 0xf8ba570fu}, {"f40a0b98", 29446, 0xb5d052b1u},
  };
  const std::vector<std::string> statements = knownStatements();
  // Keeps the table and the statements in step, so that entry k really describes statement k.
  ASSERT_EQ(statements.size(), std::size(known));
  ListGuard all;
  for (size_t k = 0; k < statements.size(); ++k) {
    SCOPED_TRACE(statements[k].substr(0, 60));
    all.list.push_back(ruleOf(statements[k]));
    SQLRule& rule = *all.list.back();
    // Fixing the stamp makes the file bytes independent of when the rule was made. The id does not
    // depend on the stamp.
    rule.stamp = 0x12345678;
    EXPECT_EQ(rule.id, known[k].id);
    const std::string bytes = encode({&rule});
    EXPECT_EQ(bytes.size(), known[k].size);
    EXPECT_EQ(boostCrc(bytes), known[k].crc);
  }
  // All twelve rules in one archive. Each type's preambles appear only once here, so these bytes
  // are not the single-rule files joined together.
  const std::string bytes = encodeRuleArchive(all.list);
  EXPECT_EQ(bytes.size(), 75931u);
  EXPECT_EQ(boostCrc(bytes), 0x400a424au);
}

// The reader stops after the number of rules in the count, so extra bytes after them are never
// looked at and the read still counts as complete.
TEST(Archive, BytesAfterTheLastRuleAreNotRead) {
  SQLRule rule("x = 5");
  const std::string bytes = encode({&rule}) + "trailing junk";
  bool complete = false;
  EXPECT_EQ(readCount(bytes, &complete), 1u);
  EXPECT_TRUE(complete);
}

// Seven byte values are tried at every offset, for 7 × size reads. The test checks only that the
// reader survives and never gives more than the two real rules. Making b's first variable a Regex
// means damaged pattern text also goes through compiling.
TEST(Archive, EveryByteFlippedNeverCrashes) {
  SQLRule a("SELECT * FROM t WHERE id = 42 AND name = 'O''Brien'");
  SQLRule b("UPDATE t SET r = 'x' WHERE q = 0x1F");
  b.variables.begin()->second.type = SQLVariable::Regex;
  const std::string bytes = encode({&a, &b});
  // Zero, the low bits, the values on either side of the sign bit, and all bits set.
  const int values[] = {0x00, 0x01, 0x02, 0x04, 0x7f, 0x80, 0xff};
  for (size_t at = 0; at < bytes.size(); ++at) {
    for (int value : values) {
      std::string damaged = bytes;
      damaged[at] = static_cast<char>(value);
      ListGuard g;
      readRuleArchive(damaged.data(), damaged.size(), g.list);
      EXPECT_LE(g.list.size(), 2u);
    }
  }
}

// The stream writer gives the same 105 bytes as encodeRuleArchive for the one-rule example. The
// stream reader reads them back as a whole archive.
TEST(Archive, StreamReaderAndWriter) {
  SQLRule rule("x = 5");
  RuleList list{&rule};
  std::ostringstream out;
  ASSERT_TRUE(writeRuleArchive(out, list));
  EXPECT_EQ(out.str().size(), 105u);
  std::istringstream in(out.str());
  ListGuard g;
  EXPECT_TRUE(readRuleArchive(in, g.list));
  EXPECT_EQ(g.list.size(), 1u);
}

}  // namespace

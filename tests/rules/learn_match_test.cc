// Learning and matching of rules and variables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "rules/rules.h"

namespace {

// Quiet NaN for the NaN rows. Every ordered comparison with it is false, and it is unequal even to
// itself.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A stored variable described field by field.
struct Stored {
  // A SQLVariable type code. Besides the named codes, the table also uses 7, which no named
  // constant covers, to check that such a code is handled as a number.
  int type;
  bool fixed;
  std::string text;
  // The bound values are compared even when their flag is false: after "only min seen below" the
  // flag is cleared, but min must still read 3.
  bool hasMin;
  float min;
  bool hasMax;
  float max;
};

// Builds a heap SQLVariable from a description, so each test round starts from fresh objects that
// learning in an earlier round cannot have changed.
std::unique_ptr<SQLVariable> make(const Stored& s) {
  auto v = std::make_unique<SQLVariable>();
  v->type = s.type;
  v->fixed = s.fixed;
  v->text = s.text;
  v->hasMin = s.hasMin;
  v->min = s.min;
  v->hasMax = s.hasMax;
  v->max = s.max;
  // Only Regex variables get a compiled pattern here; the later regex test covers a Regex whose
  // pattern was never assigned. The normal syntax flag does no case folding, which is why "regex
  // is case-sensitive" is refused under both flag values.
  if (s.type == SQLVariable::Regex) v->regex.assign(s.text, boost::regex::normal);
  return v;
}

// Both bounds equal the value, so exact(Integer, 5) admits 5 and nothing else.
Stored exact(int type, float value) { return {type, false, "", true, value, true, value}; }
// Always an Integer with both bounds set, inclusive at both ends, as the rows seeing 1 and 10
// show.
Stored range(float lo, float hi) { return {SQLVariable::Integer, false, "", true, lo, true, hi}; }
Stored fixedText(const std::string& t) { return {SQLVariable::Text, true, t, false, 0, false, 0}; }
Stored fixedRegex(const std::string& t) { return {SQLVariable::Regex, true, t, false, 0, false, 0}; }
// No bounds at all, the widest a number gets; an exact value ends here once it sees a different
// value.
Stored anyNumber(int type) { return {type, false, "", false, 0, false, 0}; }

struct VariableCase {
  const char* name;
  Stored stored;
  Stored seen;
  bool matches;         // SQLVariable::match before learning
  bool learnResult;     // SQLVariable::learn
  // Every field of the stored variable expected after learn, the compiled regex excepted.
  Stored afterLearning;
};

// EXPECT_EQ fails on two NaNs, so a bound that must stay NaN is checked with this predicate
// instead.
bool sameFloat(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Compares every field that Stored describes; the compiled regex is not compared.
void expectFields(const SQLVariable& v, const Stored& s) {
  EXPECT_EQ(v.type, s.type);
  EXPECT_EQ(v.fixed, s.fixed);
  EXPECT_EQ(v.text, s.text);
  EXPECT_EQ(v.hasMin, s.hasMin);
  EXPECT_PRED2(sameFloat, v.min, s.min);
  EXPECT_EQ(v.hasMax, s.hasMax);
  EXPECT_PRED2(sameFloat, v.max, s.max);
}

const std::vector<VariableCase>& variableCases() {
  using V = SQLVariable;
  // Built once, on the first call. Tracing "range seen 12": 12 lies above 1..10, so match is
  // false, and learn clears hasMax and returns true while max keeps its old value 10. "exact 5
  // seen float 5.0" only widens the type to Float, while 5.5 also drops both bounds. In the rows
  // whose kinds differ, learn changes nothing.
  static const std::vector<VariableCase> table = {
      {"exact 5 seen 5", exact(V::Integer, 5), exact(V::Integer, 5), true, false, exact(V::Integer, 5)},
      {"exact 5 seen 7", exact(V::Integer, 5), exact(V::Integer, 7), false, true, anyNumber(V::Integer)},
      {"exact 5 seen float 5.0", exact(V::Integer, 5), exact(V::Float, 5), false, true, exact(V::Float, 5)},
      {"exact 5 seen float 5.5", exact(V::Integer, 5), exact(V::Float, 5.5f), false, true, anyNumber(V::Float)},
      {"range seen 12", range(1, 10), exact(V::Integer, 12), false, true,
       {V::Integer, false, "", true, 1, false, 10}},
      {"range seen 0", range(1, 10), exact(V::Integer, 0), false, true,
       {V::Integer, false, "", false, 1, true, 10}},
      {"range seen 10", range(1, 10), exact(V::Integer, 10), true, false, range(1, 10)},
      {"range seen 1", range(1, 10), exact(V::Integer, 1), true, false, range(1, 10)},
      {"range seen 5", range(1, 10), exact(V::Integer, 5), true, false, range(1, 10)},
      {"only min seen below", {V::Integer, false, "", true, 3, false, 0}, exact(V::Integer, 2), false, true,
       {V::Integer, false, "", false, 3, false, 0}},
      {"only max seen above", {V::Float, false, "", false, 0, true, 3}, exact(V::Float, 4), false, true,
       {V::Float, false, "", false, 0, false, 3}},
      {"float stored admits integer", exact(V::Float, 5), exact(V::Integer, 5), true, false, exact(V::Float, 5)},
      {"any integer admits any", anyNumber(V::Integer), exact(V::Integer, -1e9f), true, false,
       anyNumber(V::Integer)},
      {"any integer refuses float", anyNumber(V::Integer), exact(V::Float, 1), false, true,
       anyNumber(V::Float)},
      {"unknown type code behaves as a number", exact(7, 5), exact(V::Integer, 6), false, true, anyNumber(7)},
      {"text same", fixedText("O''Brien"), fixedText("O''Brien"), true, false, fixedText("O''Brien")},
      {"text different", fixedText("O''Brien"), fixedText("OBrien"), false, true,
       {V::Text, false, "O''Brien", false, 0, false, 0}},
      {"text case differs", fixedText("abc"), fixedText("ABC"), false, true,
       {V::Text, false, "abc", false, 0, false, 0}},
      {"text not fixed admits", {V::Text, false, "abc", false, 0, false, 0}, fixedText("zzz"), true, false,
       {V::Text, false, "abc", false, 0, false, 0}},
      {"regex admits 123", fixedRegex("[0-9]+"), fixedText("123"), true, false, fixedRegex("[0-9]+")},
      {"regex refuses 12a", fixedRegex("[0-9]+"), fixedText("12a"), false, false, fixedRegex("[0-9]+")},
      {"regex is case-sensitive", fixedRegex("abc"), fixedText("ABC"), false, false, fixedRegex("abc")},
      {"regex not fixed admits", {V::Regex, false, "[0-9]+", false, 0, false, 0}, fixedText("x"), true, false,
       {V::Regex, false, "[0-9]+", false, 0, false, 0}},
      {"regex with quote", fixedRegex("O''.*"), fixedText("O''Brien"), true, false, fixedRegex("O''.*")},
      // Kinds that differ (types changed in the viewer).
      {"fixed text at a number", fixedText("5"), exact(V::Integer, 5), false, false, fixedText("5")},
      {"fixed empty text at a number", fixedText(""), exact(V::Integer, 5), true, false, fixedText("")},
      {"fixed regex at a number", fixedRegex(".*"), exact(V::Integer, 5), true, false, fixedRegex(".*")},
      {"fixed regex + at a number", fixedRegex(".+"), exact(V::Integer, 5), false, false, fixedRegex(".+")},
      {"number at a text, admits 0", exact(V::Integer, 0), fixedText("x"), true, false, exact(V::Integer, 0)},
      {"number at a text, refuses", exact(V::Integer, 5), fixedText("x"), false, false, exact(V::Integer, 5)},
      {"range at a text", range(-1, 1), fixedText("x"), true, false, range(-1, 1)},
      // NaN: never drops a bound, never refuses, two exact NaNs differ.
      {"nan seen at range", range(1, 10), exact(V::Float, kNaN), false, true,
       {V::Float, false, "", true, 1, true, 10}},
      {"nan seen at float range", {V::Float, false, "", true, 1, true, 10}, exact(V::Float, kNaN), true, false,
       {V::Float, false, "", true, 1, true, 10}},
      // A NaN value is not exact (NaN != NaN), so it is compared bound by
      // bound, and every comparison with it is false.
      {"nan stored exact, seen 1", exact(V::Float, kNaN), exact(V::Float, 1), true, false, exact(V::Float, kNaN)},
      {"nan stored exact, seen nan", exact(V::Float, kNaN), exact(V::Float, kNaN), true, false,
       exact(V::Float, kNaN)},
      {"exact 5 seen nan", exact(V::Float, 5), exact(V::Float, kNaN), true, false, exact(V::Float, 5)},
      {"nan stored min", {V::Float, false, "", true, kNaN, false, 0}, exact(V::Float, -5), true, false,
       {V::Float, false, "", true, kNaN, false, 0}},
  };
  return table;
}

TEST(LearnMatch, VariableTable) {
  // Every row runs with the flag off and on against a single expected outcome, so no row here may
  // depend on the flag; "text case differs" is refused either way.
  for (bool caseSensitive : {false, true}) {
    for (const VariableCase& c : variableCases()) {
      SCOPED_TRACE(std::string(c.name) + (caseSensitive ? " (case-sensitive)" : ""));
      // Built anew each round, since learn below changes stored and the second round must start
      // from the same values.
      auto stored = make(c.stored);
      auto seen = make(c.seen);
      // match is checked before learn because learn changes stored; the other order would test the
      // widened variable.
      EXPECT_EQ(stored->match(*seen, caseSensitive), c.matches);
      // In every row, learn returns true exactly where afterLearning differs from the stored
      // description, so its result reports a change to store.
      EXPECT_EQ(stored->learn(*seen, caseSensitive), c.learnResult);
      expectFields(*stored, c.afterLearning);
      expectFields(*seen, c.seen);  // the seen variable is only read
      if (c.learnResult) {
        // After widening by `seen`, `seen` is admitted (the Integer-to-Float
        // widening included), except where a NaN keeps its bound.
        if (!std::isnan(c.seen.min)) {
          EXPECT_TRUE(stored->match(*seen, caseSensitive));
        }
      }
    }
  }
}

TEST(LearnMatch, RegexNotCompiledIsCompiledForMatching) {
  // Built with the text constructor, so no pattern is assigned, and match must compile "[0-9]+"
  // itself to admit "42".
  SQLVariable v(SQLVariable::Regex, std::string("[0-9]+"));
  SQLVariable seen(SQLVariable::Text, std::string("42"));
  EXPECT_TRUE(v.match(seen, false));
  // An unclosed bracket does not compile: this pattern admits no digits, yet the lines below show
  // it still admits a text equal to the pattern itself.
  SQLVariable bad(SQLVariable::Regex, std::string("[0-9"));
  EXPECT_FALSE(bad.match(seen, false));
  SQLVariable same(SQLVariable::Text, std::string("[0-9"));
  EXPECT_TRUE(bad.match(same, false));
}

// Rule-level cases, from statements.
struct RuleCase {
  const char* stored;
  std::vector<const char*> seen;  // applied in order
  // One expected learn result per entry of seen, at the same index.
  std::vector<bool> learnResults;
  const char* admitted;  // a statement matched after learning
  // Whether the stored rule matches admitted after all learning is done.
  bool admittedResult;
};

TEST(LearnMatch, RuleTable) {
  // Tracing "x = 1" seeing "x = 2" then "x = 2.5": the first drops both bounds of the Integer and
  // the second widens it to Float, so "x = 2.5" is then admitted. Text rows refuse "'OBrien'"
  // while the quoted text is fixed, and admit anything once a different text has been seen.
  const std::vector<RuleCase> table = {
      {"x = 5", {"x = 5"}, {false}, "x = 5", true},
      {"x = 5", {"x = 7"}, {true}, "x = 123456", true},
      {"x = 5", {"x = 5.0"}, {true}, "x = 5.0", true},
      {"x = 1", {"x = 2", "x = 2.5"}, {true, true}, "x = 2.5", true},
      {"x = 3", {"x = -2", "x = 0.5"}, {true, true}, "x = 0.5", true},
      {"x = 1", {"x = 2", "x = 1e3"}, {true, true}, "x = 1e3", true},
      {"x = 5", {"x = 5.5"}, {true}, "x = -3.25", true},
      {"x = 'O''Brien'", {"x = 'O''Brien'"}, {false}, "x = 'OBrien'", false},
      {"x = 'O''Brien'", {"x = 'OBrien'"}, {true}, "x = 'anything'", true},
      {"a = 1 AND b = 'x'", {"a = 1 AND b = 'y'", "a = 2 AND b = 'z'"}, {true, true}, "a = 9 AND b = 'q'", true},
      {"a = 1 AND b = 'x'", {"a = 1 AND b = 'x'"}, {false}, "a = 2 AND b = 'x'", false},
  };
  for (bool caseSensitive : {false, true}) {
    for (const RuleCase& c : table) {
      SCOPED_TRACE(c.stored);
      SQLRule stored(c.stored);
      // Kept to show that learning changes only the variables, never the template or the id
      // derived from it.
      const std::string templateBefore = stored.templateText;
      const std::string idBefore = stored.id;
      for (size_t k = 0; k < c.seen.size(); ++k) {
        SQLRule seen(c.seen[k]);
        // Learning is only meaningful between statements of one template; the ASSERT ends the row
        // if the table itself is wrong.
        ASSERT_EQ(seen.templateText, stored.templateText);
        EXPECT_EQ(stored.learn(seen, caseSensitive), c.learnResults[k]) << c.seen[k];
      }
      SQLRule probe(c.admitted);
      EXPECT_EQ(stored.match(probe, caseSensitive), c.admittedResult);
      EXPECT_EQ(stored.templateText, templateBefore);
      EXPECT_EQ(stored.id, idBefore);
    }
  }
}

// Becoming a Float is a change to store: the stored Integer refuses the
// Float in every other process until the file holds it.
TEST(LearnMatch, Integer5SeenFloatBecomesFloatAndCounts) {
  SQLRule stored("x = 5");
  SQLRule seen("x = 5.0");
  EXPECT_FALSE(stored.match(seen, false));  // an Integer refuses any Float
  // Learning turns the Integer into a Float with both bounds still 5, which is why the same
  // statement is admitted afterwards.
  EXPECT_TRUE(stored.learn(seen, false));
  // Offset 4 is where the literal stands in "x = 5", after "x", a space, "=" and a space.
  EXPECT_EQ(stored.variables.at(4).type, SQLVariable::Float);
  EXPECT_TRUE(stored.match(seen, false));
}

TEST(LearnMatch, DifferentNumbersOfVariables) {
  // Two variables against one: learning refuses without changes, and matching refuses in both
  // directions and with either flag.
  SQLRule stored("f(1, 2)");
  SQLRule seen("f(1)");
  EXPECT_FALSE(stored.learn(seen, false));
  EXPECT_FALSE(stored.match(seen, false));
  EXPECT_FALSE(seen.match(stored, true));
}

TEST(LearnMatch, MissingOffsetStopsLearningKeepingEarlierChanges) {
  // Same count, different offsets: the first variable is at offset 2 in both,
  // the second is at different offsets.
  SQLRule stored("a=1 bb=2");
  // The variables of "a=1 bb=2" sit at offsets 2 and 7, those of "a=7 b=3" at 2 and 6.
  SQLRule seen("a=7 b=3");
  ASSERT_EQ(stored.variables.size(), 2u);
  ASSERT_EQ(seen.variables.count(7), 0u);
  // Offset 2 exists in both, and 1 against 7 drops its bounds, so learn reports a change even
  // though it stops at offset 7.
  EXPECT_TRUE(stored.learn(seen, false));  // the first one counted
  EXPECT_FALSE(stored.variables.at(2).hasMin);
  EXPECT_TRUE(stored.variables.at(7).hasMin);  // never reached
  // seen has nothing at offset 7, so the stored rule still refuses it.
  EXPECT_FALSE(stored.match(seen, false));

  SQLRule stored2("bb=2 a=1");
  SQLRule seen2("b=3 a=7");
  // Here the keys are 3 and 7 against 2 and 6 in seen2, so the first lookup fails and learning
  // stops before any change, reporting none.
  EXPECT_FALSE(stored2.learn(seen2, false));  // stops at the first
  EXPECT_TRUE(stored2.variables.at(3).hasMin);
}

TEST(LearnMatch, NoVariables) {
  // A statement without literals gives an empty variable map: there is nothing to learn, and
  // matching succeeds.
  SQLRule stored("SELECT a FROM t");
  SQLRule seen("SELECT a FROM t");
  EXPECT_FALSE(stored.learn(seen, false));
  EXPECT_TRUE(stored.match(seen, false));
}

}  // namespace

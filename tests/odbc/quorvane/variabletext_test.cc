// The Type and Pattern cell texts, and typed patterns read back into a
// variable: every form the administrator can type, refused ones included.
#include <QtTest>
#include <cmath>
#include <string>

#include "odbc/quorvane/variabletext.h"
#include "rules/rules.h"

namespace {

// A variable with the given fields, as a rule file could hold it.
struct Fields {
  // `type` is any int (the rows also use values outside the four known types), `fixed` marks
  // `text` as the pattern, and `hasMin` and `hasMax` say whether `min` and `max` apply.
  int type;
  bool fixed;
  std::string text;
  bool hasMin;
  float min;
  bool hasMax;
  float max;
};

// Sets each field directly, so rows can start from any state a rule file could hold without going
// through ApplyPattern.
void Fill(SQLVariable& variable, const Fields& fields) {
  variable.type = fields.type;
  variable.fixed = fields.fixed;
  variable.text = fields.text;
  variable.hasMin = fields.hasMin;
  variable.min = fields.min;
  variable.hasMax = fields.hasMax;
  variable.max = fields.max;
}

// kInteger7 allows exactly 7; kTextFree holds the text "bob" without fixing it, so it shows
// nothing.
const Fields kInteger7 = {SQLVariable::Integer, false, "", true, 7.0f, true, 7.0f};
const Fields kIntegerFree = {SQLVariable::Integer, false, "", false, 0.0f, false, 0.0f};
const Fields kFloatFree = {SQLVariable::Float, false, "", false, 0.0f, false, 0.0f};
const Fields kTextBob = {SQLVariable::Text, true, "bob", false, 0.0f, false, 0.0f};
const Fields kTextFree = {SQLVariable::Text, false, "bob", false, 0.0f, false, 0.0f};
const Fields kRegexDigits = {SQLVariable::Regex, true, "[0-9]+", false, 0.0f, false, 0.0f};

}  // namespace

// QTest columns and QFETCH need these types registered as metatypes.
Q_DECLARE_METATYPE(Fields)
Q_DECLARE_METATYPE(PatternError)

class VariableTextTest : public QObject {
  Q_OBJECT

 private slots:
  // Indexes 0 to 3 map to names and back; out-of-range indexes give an empty name, and a name that
  // differs in case or spacing, or is null, gives -1.
  void typeNames() {
    const char* const names[] = {"Integer", "Float", "Text", "Regex"};
    for (int type = 0; type < 4; ++type) {
      QCOMPARE(VariableTypeName(type), names[type]);
      QCOMPARE(VariableTypeFromName(names[type]), type);
    }
    QCOMPARE(VariableTypeName(4), "");
    QCOMPARE(VariableTypeName(-1), "");
    for (const char* other : {"integer", "Text ", "", "Number"}) QCOMPARE(VariableTypeFromName(other), -1);
    QCOMPARE(VariableTypeFromName(nullptr), -1);
  }

  void patternText_data() {
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<QString>("shown");
    QTest::newRow("fixed text") << kTextBob << "bob";
    QTest::newRow("free text shows nothing") << kTextFree << "";
    QTest::newRow("fixed regex") << kRegexDigits << "[0-9]+";
    QTest::newRow("number without bounds") << kIntegerFree << "";
    QTest::newRow("integer exact") << kInteger7 << "[7, 7]";
    QTest::newRow("integer truncates toward zero")
        << Fields{SQLVariable::Integer, false, "", true, -2.7f, true, 2.5f} << "[-2, 2]";
    QTest::newRow("integer beyond 32 bits is held")
        << Fields{SQLVariable::Integer, false, "", true, -1e20f, true, 1e20f} << "[-2147483648, 2147483647]";
    QTest::newRow("lower only") << Fields{SQLVariable::Integer, false, "", true, 5.0f, false, 0.0f} << "[5, ]";
    QTest::newRow("upper only") << Fields{SQLVariable::Integer, false, "", false, 0.0f, true, 10.0f} << "[, 10]";
    QTest::newRow("float zero and two") << Fields{SQLVariable::Float, false, "", true, 0.0f, true, 2.0f} << "[0., 2.]";
    // Bounds are shown as stored, even when the lower one is greater than the upper one.
    QTest::newRow("float fraction") << Fields{SQLVariable::Float, false, "", true, 2.5f, true, -3.75f}
                                    << "[2.5, -3.75]";
    // Floats show 12 significant digits, so the float nearest 0.1 shows as 0.10000000149.
    QTest::newRow("float of 0.1 shows its 12 digits")
        << Fields{SQLVariable::Float, false, "", true, 0.1f, false, 0.0f} << "[0.10000000149, ]";
    QTest::newRow("small float in exponent form")
        << Fields{SQLVariable::Float, false, "", true, 0.05f, false, 0.0f} << "[5.00000007451e-002, ]";
    // 2e11f is exactly 199999995904; its twelve digits fit, so it shows with no point and no
    // exponent.
    QTest::newRow("twelve-digit float has no point")
        << Fields{SQLVariable::Float, false, "", true, 2e11f, false, 0.0f} << "[199999995904, ]";
    QTest::newRow("large float in exponent form")
        << Fields{SQLVariable::Float, false, "", true, 1e20f, true, -1e20f}
        << "[1.00000002004e+020, -1.00000002004e+020]";
    QTest::newRow("unknown type shows its bounds as a float")
        << Fields{7, false, "", true, 1.0f, true, 1.0f} << "[1., 1.]";
  }

  void patternText() {
    QFETCH(Fields, fields);
    QFETCH(QString, shown);
    SQLVariable variable;
    Fill(variable, fields);
    QCOMPARE(QString::fromStdString(VariablePatternText(variable)), shown);
  }

  // Each typed text on a variable: whether it changed, the error, and the
  // pattern text afterwards. A refused text leaves every field as it was.
  void applyPattern_data() {
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<PatternError>("error");
    QTest::addColumn<QString>("shown");
    const PatternError ok = PatternError::kNone;
    // A single number sets both bounds: "7" gives [7, 7].
    QTest::newRow("one number sets both bounds") << kIntegerFree << "7" << true << ok << "[7, 7]";
    // Spaces around the text and inside the brackets are ignored; bounds equal to the current ones
    // report no change.
    QTest::newRow("the same bounds change nothing") << kInteger7 << " [7,7] " << false << ok << "[7, 7]";
    QTest::newRow("lower only") << kInteger7 << "[3, ]" << true << ok << "[3, ]";
    QTest::newRow("upper only") << kInteger7 << "[, 9]" << true << ok << "[, 9]";
    QTest::newRow("brackets optional") << kInteger7 << "3,9" << true << ok << "[3, 9]";
    QTest::newRow("empty sides remove both") << kInteger7 << "[,]" << true << ok << "";
    QTest::newRow("a lone comma removes both") << kInteger7 << "," << true << ok << "";
    QTest::newRow("empty text removes both") << kInteger7 << "  " << true << ok << "";
    // Removing bounds that are not there is no change.
    QTest::newRow("empty text on a free number") << kIntegerFree << "" << false << ok << "";
    // "[ ]" is refused, while "[,]" and a blank text are taken as removing both bounds.
    QTest::newRow("a blank in brackets is no number") << kInteger7 << "[ ]" << false << PatternError::kInvalidFormat
                                                      << "[7, 7]";
    QTest::newRow("trailing characters ignored") << kIntegerFree << "5x" << true << ok << "[5, 5]";
    QTest::newRow("no number") << kInteger7 << "abc" << false << PatternError::kInvalidFormat << "[7, 7]";
    QTest::newRow("bad upper side") << kInteger7 << "[1, x]" << false << PatternError::kInvalidFormat << "[7, 7]";
    // A bound that is no finite number would admit every value (no
    // comparison with NaN fails) or show as a restriction it is not.
    const PatternError bad = PatternError::kInvalidFormat;
    QTest::newRow("nan") << kInteger7 << "nan" << false << bad << "[7, 7]";
    QTest::newRow("nan as a lower bound") << kFloatFree << "[nan, 5]" << false << bad << "";
    QTest::newRow("nan as an upper bound") << kInteger7 << "[1, NAN]" << false << bad << "[7, 7]";
    QTest::newRow("inf") << kFloatFree << "inf" << false << bad << "";
    QTest::newRow("-infinity") << kInteger7 << "[-infinity, 3]" << false << bad << "[7, 7]";
    // 1e40 is above the float maximum of about 3.4e38 and is refused; 3.4e38 itself is taken and
    // shows its float rounding.
    QTest::newRow("beyond a float's range") << kFloatFree << "1e40" << false << bad << "";
    QTest::newRow("below a float's range") << kFloatFree << "[-1e39, 0]" << false << bad << "";
    QTest::newRow("largest float still taken") << kFloatFree << "[-3.4e38, 3.4e38]" << true << ok
                                               << "[-3.39999995214e+038, 3.39999995214e+038]";
    QTest::newRow("float shows its point") << kFloatFree << "7" << true << ok << "[7., 7.]";
    QTest::newRow("float fraction") << kFloatFree << "[0.5, 1e3]" << true << ok << "[0.5, 1000.]";
    // The stored bound is 2.5; only the display truncates it to 2.
    QTest::newRow("integer keeps the fraction it shows truncated") << kInteger7 << "2.5" << true << ok << "[2, 2]";
    // Surrounding spaces are trimmed: " alice " becomes "alice".
    QTest::newRow("fixed text gets another") << kTextBob << " alice " << true << ok << "alice";
    QTest::newRow("fixed text given the same") << kTextBob << "bob" << false << ok << "bob";
    // Fixing a free text to the text it already holds counts as a change, because `fixed` becomes
    // true.
    QTest::newRow("free text fixed to its own text") << kTextFree << "bob" << true << ok << "bob";
    QTest::newRow("empty text frees a fixed text") << kTextBob << "" << true << ok << "";
    QTest::newRow("empty text on a free text") << kTextFree << "" << false << ok << "";
    // Only Regex variables are compiled, so a text pattern accepts brackets that would not compile
    // as a regex.
    QTest::newRow("a text accepts anything") << kTextBob << "([" << true << ok << "([";
    QTest::newRow("regex compiles") << kRegexDigits << "b.*" << true << ok << "b.*";
    QTest::newRow("regex does not compile") << kRegexDigits << "b(" << false << PatternError::kInvalidRegex
                                            << "[0-9]+";
  }

  // When nothing changed, every field except `type` is compared with the row's starting value.
  void applyPattern() {
    QFETCH(Fields, fields);
    QFETCH(QString, typed);
    QFETCH(bool, changed);
    QFETCH(PatternError, error);
    QFETCH(QString, shown);
    SQLVariable variable;
    Fill(variable, fields);
    // ApplyPattern changes `variable` in place and returns whether it changed and the error.
    const PatternResult result = ApplyPattern(variable, typed.toStdString());
    QCOMPARE(result.changed, changed);
    QCOMPARE(result.error, error);
    QCOMPARE(QString::fromStdString(VariablePatternText(variable)), shown);
    if (!changed) {
      QCOMPARE(variable.fixed, fields.fixed);
      QCOMPARE(variable.text, fields.text);
      QCOMPARE(variable.hasMin, fields.hasMin);
      QCOMPARE(variable.min, fields.min);
      QCOMPARE(variable.hasMax, fields.hasMax);
      QCOMPARE(variable.max, fields.max);
    }
  }

  void regexPatternIsCompiled() {
    SQLVariable variable;
    Fill(variable, kRegexDigits);
    QVERIFY(ApplyPattern(variable, "b.*").changed);
    SQLVariable seen(SQLVariable::Text, std::string("bill"));
    QVERIFY(variable.match(seen, true));
    seen.text = "xbill";
    // "bill" matches "b.*" but "xbill" does not, so the match must start at the beginning of the
    // text.
    QVERIFY(!variable.match(seen, true));

    // A refused pattern keeps the compiled one.
    QCOMPARE(ApplyPattern(variable, "b(").error, PatternError::kInvalidRegex);
    // "bob" matches "b.*" but not "[0-9]+", so the refused "b(" left "b.*" in force.
    seen.text = "bob";
    QVERIFY(variable.match(seen, true));
  }
};

// Runs without an application object, since only value functions are tested here.
QTEST_APPLESS_MAIN(VariableTextTest)
#include "variabletext_test.moc"

// Rule text shown in widgets and read back: bytes that are no UTF-8 show as
// U+FFFD and come back as they were wherever the user did not retype them.
#include <QPlainTextEdit>

#include "odbc/quorvane/ruletext.h"
#include "tests/odbc/quorvane/test_support.h"

namespace {

// Copies exactly text.size() bytes, so zero bytes and invalid sequences stay in place and the
// comparison with a QByteArray is byte for byte.
QByteArray Bytes(const std::string& text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

class RuleTextTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row holds a different kind of byte run that is not valid UTF-8, next to valid text, plus
  // a row mixing CR LF, lone CR, LF and other breaks.
  void unchangedTextGivesTheBytesBack_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("Latin-1") << QByteArray("Z\xfcrich");
    QTest::newRow("sequence cut short") << QByteArray("\xe4\xb8x\xe4");
    QTest::newRow("overlong") << QByteArray("\xc0\x80 \xe0\x80\x80");
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80");
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80");
    QTest::newRow("valid beside invalid") << QByteArray("\xc3\xa9\xff\xf0\x9f\x98\x80\xfe");
    QTest::newRow("line breaks") << QByteArray("a\r\nb\rc\nd\xe2\x80\xa8" "e\xfc\r\n");
  }

  // As shown in a line edit and in a multi-line box, which holds every line
  // break as one LF.
  void unchangedTextGivesTheBytesBack() {
    QFETCH(QByteArray, bytes);
    const std::string original = bytes.toStdString();
    // Unchanged bytes must show exactly as Qt's own UTF-8 decoding shows them, so each replacement
    // character stands where Qt would put it.
    QCOMPARE(RuleText(original), QString::fromUtf8(bytes));
    // Given the original bytes, RuleBytes finds the bytes behind each U+FFFD the user left alone,
    // so the round trip gives the input back unchanged.
    QCOMPARE(Bytes(RuleBytes(RuleText(original), original)), bytes);

    QPlainTextEdit box;
    box.setPlainText(RuleText(original));
    // The box's text equals the kFolded form of the rule text, so kFolded describes what a
    // multi-line box hands back.
    QCOMPARE(box.toPlainText(), RuleText(original, LineBreaks::kFolded));
    // Even from the folded text, the original line breaks come back from `original`.
    QCOMPARE(Bytes(RuleBytes(box.toPlainText(), original, LineBreaks::kFolded)), bytes);
  }

  // Each row gives the stored bytes, whether the edited text passed through a folding box, the
  // text as edited, and the bytes that must be written.
  void editedTextKeepsTheBytesAroundTheEdit_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("folded");
    QTest::addColumn<QString>("edited");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("added at the end") << QByteArray("Z\xfcrich") << false << "Z\ufffdrich AG"
                                      << QByteArray("Z\xfcrich AG");
    QTest::newRow("between two bad bytes") << QByteArray("\xfc\xfc") << false << "\ufffdX\ufffd"
                                           << QByteArray("\xfcX\xfc");
    // A real character typed in place of U+FFFD is written as its own UTF-8, not as the old byte.
    QTest::newRow("the bad byte retyped") << QByteArray("Z\xfcrich") << false << "Z\u00fcrich"
                                          << QByteArray("Z\xc3\xbcrich");
    QTest::newRow("all retyped") << QByteArray("\xfc\xfc") << false << "ab" << QByteArray("ab");
    QTest::newRow("all deleted") << QByteArray("\xfc\xfc") << false << "" << QByteArray("");
    // The two emoji differ in their second UTF-16 unit only.
    QTest::newRow("one of a surrogate pair") << QByteArray("\xfc\xf0\x9f\x98\x80\xfc") << false
                                             << "\ufffd\U0001F601\ufffd" << QByteArray("\xfc\xf0\x9f\x98\x81\xfc");
    // The untouched CR LF comes back from the original, while the line the user added is written
    // with the LF the box gave it.
    QTest::newRow("line added in a box") << QByteArray("a\r\n\xfc") << true << "a\nb\n\ufffd"
                                         << QByteArray("a\r\nb\n\xfc");
  }

  void editedTextKeepsTheBytesAroundTheEdit() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, folded);
    QFETCH(QString, edited);
    QFETCH(QByteArray, expected);
    // The row's flag picks the line-break mode RuleBytes must assume for the edited text.
    const LineBreaks breaks = folded ? LineBreaks::kFolded : LineBreaks::kKept;
    QCOMPARE(Bytes(RuleBytes(edited, bytes.toStdString(), breaks)), expected);
  }
};

QUORVANE_TEST_MAIN(RuleTextTest)
#include "ruletext_test.moc"

// The Edit Rule dialog: statements the rules library refuses keep the dialog
// open with its message, accepted ones come back as typed, an empty box
// hands the preset back.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "odbc/quorvane/editruledlg.h"
#include "rules/rules.h"
#include "tests/odbc/quorvane/test_support.h"

using quorvane_test::WhenModal;

namespace {

// Widgets are found by object name, so these helpers depend on the dialog naming its statement
// box, error label and buttons "IDC_STATEMENT", "IDC_PARSE_ERROR", "IDOK" and "IDCANCEL".
QPlainTextEdit* StatementBox(QWidget* dialog) { return dialog->findChild<QPlainTextEdit*>("IDC_STATEMENT"); }
QLabel* ErrorLabel(QWidget* dialog) { return dialog->findChild<QLabel*>("IDC_PARSE_ERROR"); }
void Click(QWidget* dialog, const char* button) { dialog->findChild<QPushButton*>(button)->click(); }

// Types `text` and presses OK.
void TypeAndOk(QWidget* dialog, const QString& text) {
  StatementBox(dialog)->setPlainText(text);
  Click(dialog, "IDOK");
}

}  // namespace

// Each private slot is one test; a slot ending in _data supplies the rows that the slot of the
// same name reads with QFETCH.
class EditRuleDlgTest : public QObject {
  Q_OBJECT

 private slots:
  void refusedStatementKeepsTheDialogOpen_data() {
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("message");
    QTest::newRow("unclosed comment") << "select 1 /* open" << "Syntax Error: unclosed block comment";
    // Messages are compared exactly, so the offset must match the quote's position: "select " is 7
    // characters, putting the quote at index 7 counting from 0.
    QTest::newRow("open quote") << "select 'abc" << "Syntax Error: invalid quote at offset 7";
  }

  void refusedStatementKeepsTheDialogOpen() {
    QFETCH(QString, statement);
    QFETCH(QString, message);
    CEditRuleDlg dialog;
    // The preset "select 5" must survive a refused attempt followed by Cancel, which the final
    // GetStatement check confirms.
    dialog.SetStatement("select 5");
    QString shown;
    QString kept;
    bool stillOpen = false;
    WhenModal([&](QWidget* modal) {
      TypeAndOk(modal, statement);
      shown = ErrorLabel(modal)->text();
      kept = StatementBox(modal)->toPlainText();
      stillOpen = modal->isVisible();
      // Cancel is what closes the dialog here, so DoModal returns Rejected and the typed statement
      // is not taken.
      Click(modal, "IDCANCEL");
    });
    QCOMPARE(dialog.DoModal(), int(QDialog::Rejected));
    QCOMPARE(shown, message);
    QCOMPARE(kept, statement);
    QVERIFY(stillOpen);
    QCOMPARE(dialog.GetStatement(), std::string("select 5"));
  }

  void secondRefusalReplacesTheMessageAndAGoodOneCloses() {
    CEditRuleDlg dialog;
    QStringList messages;
    WhenModal([&](QWidget* modal) {
      // Both refusals happen in one session, and each message replaces the previous one rather
      // than being appended to it.
      TypeAndOk(modal, "select 'abc");
      messages << ErrorLabel(modal)->text();
      TypeAndOk(modal, "select 1 /* open");
      messages << ErrorLabel(modal)->text();
      // The quote here is closed, so OK accepts the text and closes the dialog.
      TypeAndOk(modal, "select * from t where a = 'x'");
    });
    QCOMPARE(dialog.DoModal(), int(QDialog::Accepted));
    QCOMPARE(messages, (QStringList{"Syntax Error: invalid quote at offset 7", "Syntax Error: unclosed block comment"}));
    QCOMPARE(dialog.GetStatement(), std::string("select * from t where a = 'x'"));
  }

  void emptyBoxHandsThePresetBack_data() {
    QTest::addColumn<QString>("preset");
    // Row "add" starts with no preset and row "edit" starts with one; in both, the box first shows
    // the preset, and OK on an emptied box returns that preset unchanged.
    QTest::newRow("add") << "";
    QTest::newRow("edit") << "select * from t where a = 0";
  }

  void emptyBoxHandsThePresetBack() {
    QFETCH(QString, preset);
    CEditRuleDlg dialog;
    dialog.SetStatement(preset.toStdString());
    QString shownPreset;
    WhenModal([&](QWidget* modal) {
      shownPreset = StatementBox(modal)->toPlainText();
      TypeAndOk(modal, "");
    });
    QCOMPARE(dialog.DoModal(), int(QDialog::Accepted));
    QCOMPARE(shownPreset, preset);
    QCOMPARE(QString::fromStdString(dialog.GetStatement()), preset);
  }

  void enterInsertsALineBreak() {
    CEditRuleDlg dialog;
    bool stillOpen = false;
    WhenModal([&](QWidget* modal) {
      QPlainTextEdit* box = StatementBox(modal);
      QTest::keyClicks(box, "select 1");
      // Return adds a newline in the box rather than pressing the default OK button, so the dialog
      // stays visible and the result is "select 1\nfrom t".
      QTest::keyClick(box, Qt::Key_Return);
      QTest::keyClicks(box, "from t");
      stillOpen = modal->isVisible();
      Click(modal, "IDOK");
    });
    QCOMPARE(dialog.DoModal(), int(QDialog::Accepted));
    QVERIFY(stillOpen);
    QCOMPARE(dialog.GetStatement(), std::string("select 1\nfrom t"));
  }

  void blanksAreAStatement() {
    CEditRuleDlg dialog;
    dialog.SetStatement("select 1");
    // Text made only of spaces does not count as empty, so it is accepted and returned as "   "
    // instead of the preset.
    WhenModal([](QWidget* modal) { TypeAndOk(modal, "   "); });
    QCOMPARE(dialog.DoModal(), int(QDialog::Accepted));
    QCOMPARE(dialog.GetStatement(), std::string("   "));
  }

  void templateCheckRefusesLikeTheLibrary() {
    CEditRuleDlg dialog;
    std::string checked;
    // The string the check returns, here "taken", is shown in the error label and keeps the dialog
    // open; the test expects the check to be given template text "select 0" when "select 42" is
    // typed.
    dialog.SetTemplateCheck([&](const SQLRule& rule) {
      checked = rule.templateText;
      return std::string("taken");
    });
    QString shown;
    WhenModal([&](QWidget* modal) {
      TypeAndOk(modal, "select 42");
      shown = ErrorLabel(modal)->text();
      Click(modal, "IDCANCEL");
    });
    QCOMPARE(dialog.DoModal(), int(QDialog::Rejected));
    QCOMPARE(checked, std::string("select 0"));
    QCOMPARE(shown, QString("taken"));
  }

  void layoutAndTexts() {
    CEditRuleDlg dialog;
    QCOMPARE(dialog.windowTitle(), QString("Dialog"));
    QVERIFY(dialog.findChild<QLabel*>() != nullptr);
    QStringList labels;
    for (QLabel* label : dialog.findChildren<QLabel*>()) labels << label->text();
    QVERIFY(labels.contains("Please Input SQL Statement"));
    // OK is the default button, which is why enterInsertsALineBreak checks that Return does not
    // close the dialog.
    QVERIFY(dialog.findChild<QPushButton*>("IDOK")->isDefault());
    QCOMPARE(dialog.findChild<QPushButton*>("IDCANCEL")->text(), QString("Cancel"));
  }
};

// The .moc include below is needed because a Q_OBJECT class is declared in this .cc file rather
// than in a header.
QUORVANE_TEST_MAIN(EditRuleDlgTest)
#include "editruledlg_test.moc"

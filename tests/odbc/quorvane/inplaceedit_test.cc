// The two cell editors on their own, over a plain parent: how an edit ends
// (Return, Escape, a closed drop-down list), what each end reports, the
// characters the edit box lets through, and the window of the next edit.
#include <QAbstractItemView>
#include <QLineEdit>
#include <QtTest>
#include <memory>

#include "odbc/quorvane/inplacecombo.h"
#include "odbc/quorvane/inplaceedit.h"
#include "tests/odbc/quorvane/test_support.h"

using namespace quorvane_test;

namespace {

// One reported end of an edit.
struct Report {
  // The cell the edit was opened for, as given to ShowEditCtrl or ShowComboCtrl, and the text
  // handed back through endLabelEdit.
  int row;
  int column;
  QString text;
  // Compares all three fields member by member, so QCOMPARE can check a whole QList<Report>
  // against the expected sequence of ends in one step.
  bool operator==(const Report&) const = default;
};

}  // namespace

// Both editors are shared objects reached through GetInstance; cleanup deletes them after every
// slot, and init connects to whatever GetInstance returns next, so no connection or open edit
// carries over from one slot to another.
class InPlaceEditTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before every slot. The parent is shown so that an editor placed on it can become visible
  // and take key clicks; m_reports starts empty so each slot sees only its own ends.
  void init() {
    m_parent = std::make_unique<QWidget>();
    m_parent->resize(400, 200);
    m_parent->show();
    m_reports.clear();
    connect(CInPlaceEdit::GetInstance(), &CInPlaceEdit::endLabelEdit, this, &InPlaceEditTest::Record);
    connect(CInPlaceCombo::GetInstance(), &CInPlaceCombo::endLabelEdit, this, &InPlaceEditTest::Record);
  }

  // The editors go first: while shown they are children of m_parent, and destroying the parent
  // first would delete them as Qt children behind the shared instances.
  void cleanup() {
    CInPlaceEdit::DeleteInstance();
    CInPlaceCombo::DeleteInstance();
    m_parent.reset();
  }

  // Each row pairs the key that ends the edit with the text of the single report; Escape gives
  // back the cell's text "[1, 2]", not what was typed.
  void editEndsWithReturnOrEscape_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("reported");
    QTest::newRow("Return reports the typed text") << int(Qt::Key_Return) << "typed";
    QTest::newRow("Escape reports the cell's text") << int(Qt::Key_Escape) << "[1, 2]";
  }

  void editEndsWithReturnOrEscape() {
    QFETCH(int, key);
    QFETCH(QString, reported);
    CInPlaceEdit* edit = CInPlaceEdit::GetInstance();
    // Cell rectangle, parent, row 3, column 2, an empty set of allowed characters, and the cell's
    // current text, which appears selected.
    QVERIFY(edit->ShowEditCtrl(QRect(10, 20, 100, 24), m_parent.get(), 3, 2, QString(), "[1, 2]"));
    QCOMPARE(edit->parentWidget(), m_parent.get());
    QVERIFY(edit->isVisible());
    QCOMPARE(edit->geometry(), QRect(10, 20, 100, 24));
    QCOMPARE(edit->selectedText(), QString("[1, 2]"));  // typing replaces it

    // The keys replace the selected "[1, 2]", so the box holds "typed" when the ending key
    // arrives.
    QTest::keyClicks(edit, "typed");
    QTest::keyClick(edit, Qt::Key(key));
    QCOMPARE(m_reports, (QList<Report>{{3, 2, reported}}));
    // The window closes once the queue gets there; the object stays.
    QVERIFY(edit->IsWindowOpen());
    // QTRY_VERIFY runs the event loop until the queued close has happened, up to its timeout.
    QTRY_VERIFY(!edit->IsWindowOpen());
    QVERIFY(!edit->isVisible());
    QCOMPARE(CInPlaceEdit::GetInstance(), edit);

    // Only one report per edit, however it ends after that.
    edit->OnKillFocus();
    QCOMPARE(m_reports.size(), 1);
  }

  // The same shared object serves both edits; the second must take its own rectangle, text and
  // selection, not keep the first one's.
  void nextEditOpensAtItsOwnCell() {
    CInPlaceEdit* edit = CInPlaceEdit::GetInstance();
    edit->ShowEditCtrl(QRect(10, 20, 100, 24), m_parent.get(), 0, 2, QString(), "first");
    QTest::keyClick(edit, Qt::Key_Return);
    QTRY_VERIFY(!edit->IsWindowOpen());

    edit->ShowEditCtrl(QRect(10, 60, 120, 24), m_parent.get(), 1, 2, QString(), "second");
    QVERIFY(edit->isVisible());
    QCOMPARE(edit->geometry(), QRect(10, 60, 120, 24));
    QCOMPARE(edit->text(), QString("second"));
    QCOMPARE(edit->selectedText(), QString("second"));
    QTest::keyClick(edit, Qt::Key_Escape);
    // Return on untouched text reports "first"; Escape reports the cell's text "second".
    QCOMPARE(m_reports, (QList<Report>{{0, 2, "first"}, {1, 2, "second"}}));
  }

  void allowedCharacters() {
    CInPlaceEdit* edit = CInPlaceEdit::GetInstance();
    // With the set "0123456789,", typing "1a2,x3" drops the "a" and the "x" and leaves "12,3".
    edit->ShowEditCtrl(QRect(0, 0, 100, 24), m_parent.get(), 0, 2, "0123456789,", "");
    QTest::keyClicks(edit, "1a2,x3");
    QCOMPARE(edit->text(), QString("12,3"));
    QTest::keyClick(edit, Qt::Key_Backspace);
    QCOMPARE(edit->text(), QString("12,"));
    edit->selectAll();
    // Ctrl+X is not blocked by the set, although "x" is outside it.
    QTest::keyClick(edit, Qt::Key_X, Qt::ControlModifier);  // cut always works
    QCOMPARE(edit->text(), QString());
    // Return ends this edit so the next ShowEditCtrl starts a new one.
    QTest::keyClick(edit, Qt::Key_Return);

    // An empty set allows every character.
    QTRY_VERIFY(!edit->IsWindowOpen());
    edit->ShowEditCtrl(QRect(0, 0, 100, 24), m_parent.get(), 0, 2, QString(), "");
    // Letters, brackets and spaces, none of them in the earlier set, all go through.
    QTest::keyClicks(edit, "a[1, b]");
    QCOMPARE(edit->text(), QString("a[1, b]"));
  }

  void dropEndsWithoutReport() {
    CInPlaceEdit* edit = CInPlaceEdit::GetInstance();
    edit->ShowEditCtrl(QRect(0, 0, 100, 24), m_parent.get(), 0, 2, QString(), "x");
    // CloseWindow ends the edit with no report, so a Return to the closed editor afterwards
    // reports nothing.
    edit->CloseWindow();
    QVERIFY(!edit->IsWindowOpen());
    QTest::keyClick(edit, Qt::Key_Return);
    QVERIFY(m_reports.isEmpty());

    // Deleting the shared object with an edit open reports nothing either.
    CInPlaceCombo::GetInstance()->ShowComboCtrl(QRect(0, 0, 100, 24), m_parent.get(), 0, 1, {"Text", "Regex"},
                                                "Text", 0);
    CInPlaceCombo::DeleteInstance();
    QVERIFY(m_reports.isEmpty());
  }

  void comboEndsWithReturnOrEscape_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("reported");
    QTest::newRow("Return reports the chosen entry") << int(Qt::Key_Return) << "Float";
    QTest::newRow("Escape reports the cell's text") << int(Qt::Key_Escape) << "Integer";
  }

  void comboEndsWithReturnOrEscape() {
    QFETCH(int, key);
    QFETCH(QString, reported);
    CInPlaceCombo* combo = CInPlaceCombo::GetInstance();
    // Row 4, column 1, the two entries, and the cell's text "Integer", which becomes the current
    // entry.
    QVERIFY(combo->ShowComboCtrl(QRect(10, 20, 100, 24), m_parent.get(), 4, 1, {"Integer", "Float"}, "Integer", 0));
    QVERIFY(combo->isVisible());
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->itemText(1), QString("Float"));
    QCOMPARE(combo->currentText(), QString("Integer"));
    // Down changes the current entry without ending the edit; the ending key then decides which
    // text is reported.
    QTest::keyClick(combo, Qt::Key_Down);
    QCOMPARE(combo->currentText(), QString("Float"));
    QTest::keyClick(combo, Qt::Key(key));
    QCOMPARE(m_reports, (QList<Report>{{4, 1, reported}}));
    QTRY_VERIFY(!combo->IsWindowOpen());
  }

  void closingTheDroppedListEndsTheEdit() {
    CInPlaceCombo* combo = CInPlaceCombo::GetInstance();
    combo->ShowComboCtrl(QRect(10, 20, 100, 24), m_parent.get(), 0, 1, {"Text", "Regex"}, "Text", 0);
    // The popup opens and closes through the event loop, hence the QTRY checks around it.
    combo->showPopup();
    QAbstractItemView* list = combo->view();
    QTRY_VERIFY(list->isVisible());
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    // The report arrives only after the list has closed, so it is polled for.
    QTRY_COMPARE(m_reports, (QList<Report>{{0, 1, "Regex"}}));
    QTRY_VERIFY(!combo->IsWindowOpen());

    // Closed without a choice: the entry shown at that moment.
    combo->ShowComboCtrl(QRect(10, 20, 100, 24), m_parent.get(), 1, 1, {"Text", "Regex"}, "Text", 0);
    combo->showPopup();
    QTRY_VERIFY(combo->view()->isVisible());
    // Hiding the list without choosing ends the edit with the entry still current, "Text".
    combo->hidePopup();
    QTRY_COMPARE(m_reports.size(), 2);
    QCOMPARE(m_reports.at(1), (Report{1, 1, "Text"}));
  }

 public:
  // Appends each end in arrival order; both editors' signals lead here, so m_reports interleaves
  // their ends as they happen.
  void Record(int row, int column, const QString& text) { m_reports.append({row, column, text}); }

 private:
  std::unique_ptr<QWidget> m_parent;
  QList<Report> m_reports;
};

QUORVANE_TEST_MAIN(InPlaceEditTest)
#include "inplaceedit_test.moc"

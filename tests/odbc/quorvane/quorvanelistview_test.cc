// The variable list on a real rules directory: its rows, selecting a
// variable, and editing types and patterns in place through the cell
// editors, down to the rule file written by a save and read back by the
// rules library.
#include <QAbstractButton>
#include <QFile>
#include <QHeaderView>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTreeWidgetItem>

#include "odbc/quorvane/inplacecombo.h"
#include "odbc/quorvane/inplaceedit.h"
#include "odbc/quorvane/mainfrm.h"
#include "odbc/quorvane/quorvanedoc.h"
#include "odbc/quorvane/quorvaneeditview.h"
#include "odbc/quorvane/quorvanelistview.h"
#include "odbc/quorvane/quorvanetreeview.h"
#include "odbc/quorvane/resource.h"
#include "odbc/quorvane/ruleitem.h"
#include "tests/odbc/quorvane/test_support.h"

using namespace quorvane_test;

namespace {

// Two variables: the number 42 (Integer, row 0) and the text 'bob' (Text,
// row 1).
const char kStatement[] = "select * from t where id = 42 and name = 'bob'";
const char kOther[] = "delete from t";

enum Column { kOffset = 0, kType = 1, kPattern = 2 };

CQuorvaneListView* List() { return Frame()->m_listView; }

QStringList Row(int row) {
  QStringList cells;
  for (int column = 0; column < List()->columnCount(); ++column) cells << List()->item(row, column)->text();
  return cells;
}

QPoint CellCenter(int row, int column) { return List()->visualRect(List()->model()->index(row, column)).center(); }

void ClickCell(int row, int column, Qt::KeyboardModifiers modifiers = {}) {
  QTest::mouseClick(List()->viewport(), Qt::LeftButton, modifiers, CellCenter(row, column));
}

// The edit box open over a cell of the list, or null.
CInPlaceEdit* OpenEdit() { return List()->findChild<CInPlaceEdit*>("inPlaceEdit"); }
CInPlaceCombo* OpenCombo() { return List()->findChild<CInPlaceCombo*>("inPlaceCombo"); }

// Types `text` into `widget` key by key, letters beyond ASCII included.
void TypeText(QWidget* widget, const QString& text) {
  for (const QChar ch : text) QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), {});
}

// Opens the Pattern cell of `row`, types `text` over it and ends with `key`.
void TypePattern(int row, const QString& text, Qt::Key key = Qt::Key_Return) {
  ClickCell(row, kPattern);
  CInPlaceEdit* edit = OpenEdit();
  QVERIFY(edit != nullptr && edit->isVisible());
  edit->selectAll();
  TypeText(edit, text);
  QTest::keyClick(edit, key);
  QTRY_VERIFY(OpenEdit() == nullptr);
}

// Opens the Type cell of `row`, steps to the other choice and takes it.
void ToggleType(int row, QStringList* choices = nullptr) {
  ClickCell(row, kType);
  CInPlaceCombo* combo = OpenCombo();
  QVERIFY(combo != nullptr && combo->isVisible());
  if (choices != nullptr) {
    for (int i = 0; i < combo->count(); ++i) *choices << combo->itemText(i);
  }
  QTest::keyClick(combo, combo->currentIndex() == 0 ? Qt::Key_Down : Qt::Key_Up);
  QTest::keyClick(combo, Qt::Key_Return);
  QTRY_VERIFY(OpenCombo() == nullptr);
}

SQLVariable* VariableAt(RuleItem* item, int row) {
  auto entry = item->m_rule->variables.begin();
  std::advance(entry, row);
  return &entry->second;
}

// The positions of the rule text view's characters that are bold and red.
QList<int> MarkedPositions() {
  QList<int> marked;
  QTextDocument* text = Frame()->m_editView->document();
  QTextCursor cursor(text);
  for (int position = 0; position + 1 < text->characterCount(); ++position) {
    cursor.setPosition(position);
    cursor.setPosition(position + 1, QTextCursor::KeepAnchor);
    const QTextCharFormat format = cursor.charFormat();
    if (format.fontWeight() == QFont::Bold && format.foreground().color() == QColor(255, 0, 0)) marked << position;
  }
  return marked;
}

}  // namespace

class QuorvaneListViewTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    m_dir = std::make_unique<RulesDir>();
    m_template = m_dir->Store(kStatement);
    m_dir->Store(kOther);
    QVERIFY(StartViewer(m_dir->path()));
  }

  void cleanup() {
    StopViewer();
    m_dir.reset();
  }

  void listsTheCurrentRulesVariables() {
    QStringList headers;
    for (int column = 0; column < List()->columnCount(); ++column) {
      headers << List()->horizontalHeaderItem(column)->text();
    }
    QCOMPARE(headers, (QStringList{"Postion", "Type", "Pattern"}));
    const int quarter = List()->columnWidth(kOffset);
    QVERIFY(quarter > 50);
    QCOMPARE(List()->columnWidth(kType), quarter);
    QVERIFY(qAbs(List()->columnWidth(kPattern) - 2 * quarter) <= 1);
    QCOMPARE(List()->rowCount(), 0);  // no current rule after an open

    Tree()->setCurrentItem(TreeItem(m_template));
    const int number = static_cast<int>(m_template.find('0'));
    const int text = static_cast<int>(m_template.find("'a'")) + 1;
    QCOMPARE(List()->rowCount(), 2);
    QCOMPARE(Row(0), (QStringList{QString::number(number), "Integer", "[42, 42]"}));
    QCOMPARE(Row(1), (QStringList{QString::number(text), "Text", "bob"}));

    // A rule without variables, and the root: nothing listed.
    Tree()->setCurrentItem(TreeItem(kOther));
    QCOMPARE(List()->rowCount(), 0);
    Tree()->setCurrentItem(Tree()->GetRootItem());
    QCOMPARE(List()->rowCount(), 0);
  }

  void selectingAVariableMarksItInTheText() {
    Tree()->setCurrentItem(TreeItem(m_template));
    QCOMPARE(Frame()->m_editView->toPlainText(), QString::fromStdString(m_template));
    QVERIFY(MarkedPositions().isEmpty());

    const int text = static_cast<int>(m_template.find("'a'")) + 1;
    ClickCell(1, kOffset);
    QCOMPARE(Document()->m_currentVariable, text);
    QCOMPARE(MarkedPositions(), QList<int>{text});
    QVERIFY(OpenEdit() == nullptr && OpenCombo() == nullptr);  // the offset is never edited

    const int number = static_cast<int>(m_template.find('0'));
    ClickCell(0, kOffset);
    QCOMPARE(MarkedPositions(), QList<int>{number});
    QVERIFY(!Frame()->m_editView->textCursor().hasSelection());
    QCOMPARE(g_modifiedRuleCount, 0);
  }

  void editsInPlaceSurviveASave() {
    Tree()->setCurrentItem(TreeItem(m_template));
    RuleItem* item = Document()->m_currentItem;

    QStringList numberChoices;
    ToggleType(0, &numberChoices);
    QCOMPARE(numberChoices, (QStringList{"Integer", "Float"}));
    QCOMPARE(VariableAt(item, 0)->type, int(SQLVariable::Float));
    QCOMPARE(Row(0).at(kType), QString("Float"));
    QVERIFY(item->m_modified);
    QCOMPARE(CQuorvaneTreeView::GetItemImage(TreeItem(m_template)), 2);
    QCOMPARE(Frame()->GetMessageText(), QString("Total: 2, Modified: 1"));

    TypePattern(0, " [1.5, 100] ");
    QCOMPARE(Row(0).at(kPattern), QString("[1.5, 100.]"));

    QStringList textChoices;
    ToggleType(1, &textChoices);
    QCOMPARE(textChoices, (QStringList{"Text", "Regex"}));
    QCOMPARE(Row(1).at(kPattern), QString("bob"));  // a type change keeps the text
    TypePattern(1, "b.*");
    QCOMPARE(Row(1), (QStringList{Row(1).at(kOffset), "Regex", "b.*"}));
    QCOMPARE(g_modifiedRuleCount, 1);

    // Saved with the list active (the document's save), then read back.
    Frame()->SetActiveView(List());
    Frame()->OnCommand(ID_FILE_SAVE);
    QCOMPARE(g_modifiedRuleCount, 0);
    RuleList* stored = loadRuleFile(QFile::encodeName(m_dir->RuleFile(kStatement)).constData());
    QVERIFY(stored != nullptr && stored->size() == 1);
    const SQLRule* rule = stored->front();
    QCOMPARE(rule->templateText, m_template);
    const SQLVariable* number = &rule->variables.begin()->second;
    const SQLVariable* text = &std::next(rule->variables.begin())->second;
    QCOMPARE(number->type, int(SQLVariable::Float));
    QVERIFY(number->hasMin && number->hasMax);
    QCOMPARE(number->min, 1.5f);
    QCOMPARE(number->max, 100.0f);
    QCOMPARE(text->type, int(SQLVariable::Regex));
    QVERIFY(text->fixed);
    QCOMPARE(text->text, std::string("b.*"));
    // The driver's check admits what the edited rule says, and only that.
    QVERIFY(rule->match(SQLRule("select * from t where id = 99.5 and name = 'bill'"), true));
    QVERIFY(!rule->match(SQLRule("select * from t where id = 99.5 and name = 'xbill'"), true));
    QVERIFY(!rule->match(SQLRule("select * from t where id = 101.5 and name = 'bill'"), true));
    freeRuleList(stored);
  }

  void refusedPatternsChangeNothing_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("regex");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");
    QTest::newRow("regex that does not compile") << 1 << true << "b(" << "Invalid Regular Expression: b(";
    QTest::newRow("bound without a number") << 0 << false << " abc" << "Invalid Format:  abc";
  }

  void refusedPatternsChangeNothing() {
    QFETCH(int, row);
    QFETCH(bool, regex);
    QFETCH(QString, typed);
    QFETCH(QString, message);
    if (regex) {
      // A stored rule whose text variable is a Regex.
      StopViewer();
      SQLRule rule(kStatement);
      std::next(rule.variables.begin())->second.type = SQLVariable::Regex;
      QVERIFY(storeRule(m_dir->nativePath().constData(), &rule));
      QVERIFY(StartViewer(m_dir->path()));
    }
    Tree()->setCurrentItem(TreeItem(m_template));
    RuleItem* item = Document()->m_currentItem;
    QVERIFY(!item->m_modified);
    const QStringList before = Row(row);
    const std::string patternBefore = VariablePatternOf(item, row);

    QString shown;
    QString caption;
    WhenModal([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      shown = box->text();
      caption = box->windowTitle();
      box->button(QMessageBox::Ok)->click();
    });
    TypePattern(row, typed);
    QCOMPARE(shown, message);
    QCOMPARE(caption, QString("Error"));
    QCOMPARE(Row(row), before);
    QCOMPARE(VariablePatternOf(item, row), patternBefore);
    QVERIFY(!item->m_modified);
    QCOMPARE(CQuorvaneTreeView::GetItemImage(TreeItem(m_template)), 1);
  }

  void clicksThatOpenNoEditor() {
    Tree()->setCurrentItem(TreeItem(m_template));
    // Below the last row: dropped whole.
    const QPoint below(CellCenter(1, kPattern).x(), List()->viewport()->height() - 3);
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, below);
    QVERIFY(List()->selectionModel()->selectedIndexes().isEmpty());
    QCOMPARE(Document()->m_currentVariable, -1);
    QVERIFY(OpenEdit() == nullptr);

    // Shift and Ctrl only select.
    ClickCell(0, kPattern, Qt::ShiftModifier);
    ClickCell(1, kType, Qt::ControlModifier);
    QVERIFY(OpenEdit() == nullptr && OpenCombo() == nullptr);
    QCOMPARE(List()->selectionModel()->selectedRows().size(), 2);
    QCOMPARE(Document()->m_currentVariable, static_cast<int>(m_template.find('0')));  // the first selected row
  }

  void cancelledEditChangesNothing() {
    Tree()->setCurrentItem(TreeItem(m_template));
    TypePattern(0, "[1, 2]", Qt::Key_Escape);
    ClickCell(1, kType);
    QTest::keyClick(OpenCombo(), Qt::Key_Down);
    QTest::keyClick(OpenCombo(), Qt::Key_Escape);
    QTRY_VERIFY(OpenCombo() == nullptr);
    QCOMPARE(Row(0).at(kPattern), QString("[42, 42]"));
    QCOMPARE(Row(1).at(kType), QString("Text"));
    QCOMPARE(g_modifiedRuleCount, 0);

    // A bound with a fraction shows truncated; cancelled, it stays whole.
    SQLVariable* number = VariableAt(Document()->m_currentItem, 0);
    number->min = 2.5f;
    Document()->UpdateAllViews(Tree(), HINT_REFRESH);
    QCOMPARE(Row(0).at(kPattern), QString("[2, 42]"));
    TypePattern(0, "[1, 2]", Qt::Key_Escape);
    QCOMPARE(number->min, 2.5f);
    QCOMPARE(g_modifiedRuleCount, 0);
  }

  // A rule learnt from a Latin-1 statement holds bytes that are no UTF-8;
  // the cell shows U+FFFD for them. Only what the user retypes may change.
  void patternBytesThatAreNoUtf8() {
    const std::string statement = "select * from t where name = 'Z\xfcrich'";
    const std::string latin = m_dir->Store(statement);
    const QByteArray file = QFile::encodeName(m_dir->RuleFile(statement));
    const auto storedText = [&file] {
      RuleList* stored = loadRuleFile(file.constData());
      const std::string text = stored != nullptr ? stored->front()->variables.begin()->second.text : "(none)";
      freeRuleList(stored);
      return text;
    };
    StopViewer();
    QVERIFY(StartViewer(m_dir->path()));
    Tree()->setCurrentItem(TreeItem(latin));
    RuleItem* item = Document()->m_currentItem;
    QCOMPARE(Row(0).at(kPattern), QString("Z\ufffdrich"));

    // Escape after typing, and Return on the text as shown: no change.
    TypePattern(0, "Genf", Qt::Key_Escape);
    TypePattern(0, "", Qt::Key_Return);
    QVERIFY(!item->m_modified);
    QCOMPARE(g_modifiedRuleCount, 0);
    QCOMPARE(VariablePatternOf(item, 0), std::string("Z\xfcrich"));
    Frame()->OnCommand(ID_FILE_SAVEALLRULES);
    QCOMPARE(storedText(), std::string("Z\xfcrich"));

    // Text added at the end is stored as typed, beside the bytes it was
    // typed to.
    ClickCell(0, kPattern);
    QVERIFY(OpenEdit() != nullptr);
    QTest::keyClick(OpenEdit(), Qt::Key_End);
    TypeText(OpenEdit(), " \u00e4g");
    QTest::keyClick(OpenEdit(), Qt::Key_Return);
    QTRY_VERIFY(OpenEdit() == nullptr);
    QVERIFY(item->m_modified);
    Frame()->OnCommand(ID_FILE_SAVEALLRULES);
    QCOMPARE(storedText(), std::string("Z\xfcrich \xc3\xa4g"));

    // Retyped whole, nothing of the old bytes stays.
    TypePattern(0, "Z\u00fcrich");
    Frame()->OnCommand(ID_FILE_SAVEALLRULES);
    QCOMPARE(storedText(), std::string("Z\xc3\xbcrich"));
  }

  void anotherRuleSelectedDropsTheOpenEdit() {
    Tree()->setCurrentItem(TreeItem(m_template));
    ClickCell(0, kPattern);
    CInPlaceEdit* edit = OpenEdit();
    QVERIFY(edit != nullptr);
    QTest::keyClicks(edit, "5");

    // The rows go with the rule; the text typed for the old rule's row must
    // not land in a variable of the new one.
    SQLRule* other = new SQLRule("select 1, 2");
    RuleItem* otherItem = new RuleItem(other);
    Document()->m_currentItem = otherItem;
    Document()->UpdateAllViews(nullptr, HINT_REFRESH);
    QVERIFY(OpenEdit() == nullptr);
    edit->OnKillFocus();
    QCOMPARE(VariablePatternOf(otherItem, 0), std::string("[1, 1]"));
    QCOMPARE(VariablePatternOf(g_ruleRegistry.at(m_template), 0), std::string("[42, 42]"));
    QCOMPARE(g_modifiedRuleCount, 0);
    Document()->m_currentItem = nullptr;
  }

  void editOpenWhileTheWindowCloses() {
    // Closing the window commits the edit first, so the question whether
    // to save knows of it.
    Tree()->setCurrentItem(TreeItem(m_template));
    ClickCell(0, kPattern);
    QTest::keyClicks(OpenEdit(), "7");
    QString prompt;
    AnswerMessageBox(QMessageBox::No, &prompt);
    QVERIFY(Frame()->close());
    QVERIFY(prompt.startsWith("Save changes to"));
    QCOMPARE(VariablePatternOf(g_ruleRegistry.at(m_template), 0), std::string("[7, 7]"));
  }

  void editOpenWhenTheDocumentIsReplaced_data() {
    QTest::addColumn<int>("command");
    QTest::newRow("new") << int(ID_FILE_NEW);
    QTest::newRow("recent folder") << int(ID_FILE_MRU_FILE1);
  }

  // A shortcut or a menu leaves the focus in the cell editor: the typed
  // pattern must still count before the question whether to save, and be
  // saved on Yes rather than dropped with the old document.
  void editOpenWhenTheDocumentIsReplaced() {
    QFETCH(int, command);
    RulesDir other;
    other.Store(kOther);
    AfxGetApp()->AddToRecentFileList(other.path());
    Tree()->setCurrentItem(TreeItem(m_template));
    ClickCell(0, kPattern);
    QVERIFY(OpenEdit() != nullptr);
    QTest::keyClicks(OpenEdit(), "7");

    QString prompt;
    AnswerMessageBox(QMessageBox::Yes, &prompt);
    Frame()->OnCommand(command);
    QVERIFY(prompt.startsWith("Save changes to"));
    RuleList* stored = loadRuleFile(m_dir->RuleFile(kStatement).toLocal8Bit().constData());
    QVERIFY(stored != nullptr && stored->size() == 1);
    const SQLVariable* number = &stored->front()->variables.begin()->second;
    const bool saved = number->hasMin && number->min == 7.0f && number->hasMax && number->max == 7.0f;
    freeRuleList(stored);
    QVERIFY(saved);
  }

  void editOpenWhileTheWindowIsDestroyed_data() {
    QTest::addColumn<int>("column");
    QTest::newRow("edit box") << int(kPattern);
    QTest::newRow("drop-down list") << int(kType);
  }

  // Nothing is committed into views that are going, and nothing is left to
  // reach them later.
  void editOpenWhileTheWindowIsDestroyed() {
    QFETCH(int, column);
    Tree()->setCurrentItem(TreeItem(m_template));
    ClickCell(0, column);
    QSignalSpy editEnds(CInPlaceEdit::GetInstance(), &CInPlaceEdit::endLabelEdit);
    QSignalSpy comboEnds(CInPlaceCombo::GetInstance(), &CInPlaceCombo::endLabelEdit);
    if (column == kPattern) {
      QVERIFY(OpenEdit() != nullptr);
      QTest::keyClicks(OpenEdit(), "x");  // would be refused with a message box
    } else {
      QVERIFY(OpenCombo() != nullptr);
      QTest::keyClick(OpenCombo(), Qt::Key_Down);
    }
    StopViewer();
    QCoreApplication::processEvents();
    QCOMPARE(editEnds.count() + comboEnds.count(), 0);
  }

 private:
  static std::string VariablePatternOf(RuleItem* item, int row) {
    const SQLVariable* variable = VariableAt(item, row);
    if (variable->type == SQLVariable::Text || variable->type == SQLVariable::Regex) return variable->text;
    return "[" + std::to_string(static_cast<int>(variable->min)) + ", " + std::to_string(static_cast<int>(variable->max)) +
           "]";
  }

  std::unique_ptr<RulesDir> m_dir;
  std::string m_template;
};

QUORVANE_TEST_MAIN(QuorvaneListViewTest)
#include "quorvanelistview_test.moc"

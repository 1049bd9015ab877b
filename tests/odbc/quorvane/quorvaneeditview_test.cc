// The rule text view: the current rule's template, with the selected
// variable's character bold and red, on templates with line breaks and
// characters beyond ASCII, and its reactions to each hint.
#include <QTextCursor>
#include <QTextDocument>

#include "odbc/quorvane/mainfrm.h"
#include "odbc/quorvane/quorvanedoc.h"
#include "odbc/quorvane/quorvaneeditview.h"
#include "odbc/quorvane/quorvanelistview.h"
#include "odbc/quorvane/quorvanetreeview.h"
#include "odbc/quorvane/ruleitem.h"
#include "tests/odbc/quorvane/test_support.h"

using namespace quorvane_test;

namespace {

CQuorvaneEditView* TextView() { return Frame()->m_editView; }

// One character per character of the view: 'M' where it is bold and red
// (the mark), '?' where it is only one of the two, '.' where neither.
QString Marks() {
  QString marks;
  QTextDocument* text = TextView()->document();
  QTextCursor cursor(text);
  for (int position = 0; position + 1 < text->characterCount(); ++position) {
    cursor.setPosition(position);
    cursor.setPosition(position + 1, QTextCursor::KeepAnchor);
    const QTextCharFormat format = cursor.charFormat();
    const bool bold = format.fontWeight() == QFont::Bold;
    const bool red = format.foreground().color() == QColor(255, 0, 0);
    marks += bold && red ? 'M' : bold || red ? '?' : '.';
  }
  return marks;
}

// The characters of the view that are bold and red.
QString MarkedText() {
  const QString marks = Marks();
  const QString text = TextView()->toPlainText();
  QString marked;
  for (qsizetype i = 0; i < marks.size(); ++i) {
    if (marks[i] == 'M') marked += text[i];
  }
  return marked;
}

// Marks() of a text of `size` characters with only `position` marked (none
// for -1).
QString OnlyMarked(qsizetype size, int position) {
  QString marks(size, '.');
  if (position >= 0) marks[position] = 'M';
  return marks;
}

// Makes the rule of `templateText` current, then variable `offset`, as the
// tree and the list do.
void SelectVariable(const std::string& templateText, int offset) {
  Tree()->setCurrentItem(TreeItem(templateText));
  Document()->m_currentVariable = offset;
  Document()->UpdateAllViews(Frame()->m_listView, HINT_VARIABLE_SELECTED);
}

// The text the view shows for a template: a CR LF line break is one
// paragraph break.
QString Shown(const std::string& templateText) {
  return QString::fromStdString(templateText).replace("\r\n", "\n").replace('\r', '\n');
}

}  // namespace

class QuorvaneEditViewTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { StopViewer(); }

  void marksExactlyTheSelectedVariable_data() {
    QTest::addColumn<QString>("statement");
    QTest::addColumn<int>("variable");  // which variable of the rule, in offset order
    QTest::addColumn<QString>("mark");
    QTest::newRow("number") << "select * from t where a = 'x' and b = 42" << 1 << "0";
    QTest::newRow("string") << "select * from t where a = 'x' and b = 42" << 0 << "a";
    QTest::newRow("after CR LF line breaks") << "select 1,\r\n 'x',\r\n 'y'\r\nfrom t" << 2 << "a";
    QTest::newRow("after characters beyond ASCII") << "select '\xc3\xa9t\xc3\xa9', '\xe2\x82\xac', 7" << 2 << "0";
  }

  void marksExactlyTheSelectedVariable() {
    QFETCH(QString, statement);
    QFETCH(int, variable);
    QFETCH(QString, mark);
    RulesDir dir;
    const std::string templateText = dir.Store(statement.toStdString());
    QVERIFY(StartViewer(dir.path()));
    Tree()->setCurrentItem(TreeItem(templateText));
    QCOMPARE(TextView()->toPlainText(), Shown(templateText));
    QCOMPARE(MarkedText(), QString());  // no variable selected yet

    const auto& variables = Document()->m_currentItem->m_rule->variables;
    const int offset = std::next(variables.begin(), variable)->first;
    SelectVariable(templateText, offset);
    QCOMPARE(MarkedText(), mark);
    // Marked where the template has it: the text before the mark is the
    // template's text before the offset.
    QTextCursor cursor = TextView()->document()->find(mark);
    while (!cursor.isNull() && cursor.charFormat().fontWeight() != QFont::Bold) {
      cursor = TextView()->document()->find(mark, cursor);
    }
    QVERIFY(!cursor.isNull());
    QTextCursor before(TextView()->document());
    before.setPosition(cursor.selectionStart(), QTextCursor::KeepAnchor);
    QCOMPARE(before.selectedText().replace(QChar::ParagraphSeparator, '\n'), Shown(templateText.substr(0, offset)));
    QVERIFY(!TextView()->textCursor().hasSelection());
    QCOMPARE(TextView()->textCursor().position(), 0);
  }

  // A click into the pane puts the caret where the user clicked: after the
  // marked character when the variable ends the template. No rule shown
  // later may take the mark's format from there.
  void clickIntoThePaneLeavesNoMarkBehind() {
    RulesDir dir;
    const std::string first = dir.Store("select * from t where id = 42");
    const std::string second = dir.Store("delete from orders where placed < '2020-01-01'");
    QVERIFY(StartViewer(dir.path()));
    const int last = static_cast<int>(first.size()) - 1;
    SelectVariable(first, last);
    QCOMPARE(Marks(), OnlyMarked(first.size(), last));

    const QRect empty = TextView()->viewport()->rect();
    QTest::mouseClick(TextView()->viewport(), Qt::LeftButton, {}, empty.bottomRight() - QPoint(5, 5));
    QCOMPARE(TextView()->textCursor().position(), last + 1);

    Tree()->setCurrentItem(TreeItem(second));
    QCOMPARE(TextView()->toPlainText(), QString::fromStdString(second));
    QCOMPARE(Marks(), OnlyMarked(second.size(), -1));
    const int variable = static_cast<int>(second.find("'a'")) + 1;
    SelectVariable(second, variable);
    QCOMPARE(Marks(), OnlyMarked(second.size(), variable));

    // Nor after a selection that ends right behind the mark, dragged from
    // the right, and a new document.
    QTextCursor selection(TextView()->document());
    selection.setPosition(variable + 4);
    selection.setPosition(variable + 1, QTextCursor::KeepAnchor);
    TextView()->setTextCursor(selection);
    QVERIFY(AfxGetApp()->OpenDocumentFile(dir.path()) != nullptr);
    Tree()->setCurrentItem(TreeItem(first));
    QCOMPARE(Marks(), OnlyMarked(first.size(), -1));
  }

  void offsetBeyondTheTemplateMarksNothing() {
    QVERIFY(StartViewer());
    auto* rule = new SQLRule("select 0");
    rule->variables[50] = SQLVariable(SQLVariable::Integer, 1.0f);
    new RuleItem(rule);
    Document()->UpdateAllViews(nullptr, HINT_REFRESH);
    SelectVariable("select 0", 50);
    QCOMPARE(TextView()->toPlainText(), QString("select 0"));
    QCOMPARE(MarkedText(), QString());
  }

  void hintsAndTheEmptyPane() {
    RulesDir dir;
    const std::string templateText = dir.Store("select * from t where id = 42");
    QVERIFY(StartViewer(dir.path()));
    QCOMPARE(TextView()->toPlainText(), QString());  // no current rule after an open
    SelectVariable(templateText, static_cast<int>(templateText.find('0')));
    QCOMPARE(MarkedText(), QString("0"));

    // A changed variable or a save leave the text and its mark.
    for (int hint : {HINT_VARIABLE_CHANGED, HINT_RULES_SAVED}) {
      Document()->m_currentVariable = -1;
      Document()->UpdateAllViews(nullptr, hint);
      QCOMPARE(MarkedText(), QString("0"));
    }
    // A refresh with no variable selected shows the rule unmarked.
    Document()->UpdateAllViews(Tree(), HINT_REFRESH);
    QCOMPARE(TextView()->toPlainText(), QString::fromStdString(templateText));
    QCOMPARE(MarkedText(), QString());

    // Typing changes nothing; the root selected empties the pane.
    QTest::keyClicks(TextView(), "drop table t");
    QCOMPARE(TextView()->toPlainText(), QString::fromStdString(templateText));
    Tree()->setCurrentItem(Tree()->GetRootItem());
    QCOMPARE(TextView()->toPlainText(), QString());
  }
};

QUORVANE_TEST_MAIN(QuorvaneEditViewTest)
#include "quorvaneeditview_test.moc"

// The rule tree and its commands on a real rules directory: selection, Add,
// Edit and Delete through their dialogs, Save Selected Rule, the right-click
// menu, and the rule counts in the status bar.
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTreeWidgetItem>

#include "odbc/quorvane/mainfrm.h"
#include "odbc/quorvane/quorvanedoc.h"
#include "odbc/quorvane/quorvaneeditview.h"
#include "odbc/quorvane/quorvanetreeview.h"
#include "odbc/quorvane/resource.h"
#include "odbc/quorvane/ruleitem.h"
#include "tests/odbc/quorvane/test_support.h"

using namespace quorvane_test;

namespace {

const char kSelect[] = "select * from users where id = 42";
const char kInsert[] = "insert into log values ('x', 1.5)";

// Answers the next Edit Rule dialog: each statement is typed and OK pressed
// in turn; `messages` gets the error shown after each, `preset` the text the
// box showed first. An empty list cancels.
void AnswerEditRule(QStringList statements, QStringList* messages = nullptr, QString* preset = nullptr) {
  // WhenModal takes a callback for the next modal window. Everything the dialog does happens
  // inside it, so the lists and pointers are captured by value and written through when the dialog
  // appears.
  WhenModal([statements, messages, preset](QWidget* dialog) {
    auto* box = dialog->findChild<QPlainTextEdit*>("IDC_STATEMENT");
    // Any modal window other than the Edit Rule dialog is closed unanswered, so an unexpected box
    // does not leave the command waiting.
    if (box == nullptr) {
      dialog->close();
      return;
    }
    // The preset is read before any typing, so it holds the text the dialog opened with.
    if (preset != nullptr) *preset = box->toPlainText();
    // With an empty list only Cancel is pressed, and the loop below does not run.
    if (statements.isEmpty()) dialog->findChild<QPushButton*>("IDCANCEL")->click();
    // Each OK that the dialog refuses leaves it open for the next statement, so a list such as
    // {bad, good} makes one refusal and then one acceptance.
    for (const QString& statement : statements) {
      box->setPlainText(statement);
      dialog->findChild<QPushButton*>("IDOK")->click();
      // The error label is read after every OK, accepted or not. Index 0 is the error for the
      // first statement.
      if (messages != nullptr) *messages << dialog->findChild<QLabel*>("IDC_PARSE_ERROR")->text();
    }
  });
}

void Select(QTreeWidgetItem* item) {
  CQuorvaneTreeView* tree = Tree();
  const QRect rect = tree->visualItemRect(item);
  // The click lands 24 pixels in from the row's left edge, at its vertical middle, the same point
  // OnLabel returns.
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(rect.left() + 24, rect.center().y()));
}

void RightClick(const QPoint& point) {
  CQuorvaneTreeView* tree = Tree();
  // A mouse-reason context event is built with the viewport point and its global position. It is
  // sent synchronously, so the tree has handled it when RightClick returns.
  QContextMenuEvent event(QContextMenuEvent::Mouse, point, tree->viewport()->mapToGlobal(point));
  QApplication::sendEvent(tree->viewport(), &event);
}

QPoint OnLabel(QTreeWidgetItem* item) {
  const QRect rect = Tree()->visualItemRect(item);
  return QPoint(rect.left() + 24, rect.center().y());
}

}  // namespace

class QuorvaneTreeViewTest : public QObject {
  Q_OBJECT

 private slots:
  // init runs before every test slot: a fresh folder with two stored rules, and a viewer opened on
  // it. m_select and m_insert hold the templates that Store returns, not the statements.
  void init() {
    m_dir = std::make_unique<RulesDir>();
    m_select = m_dir->Store(kSelect);
    m_insert = m_dir->Store(kInsert);
    QVERIFY(StartViewer(m_dir->path()));
  }

  void cleanup() {
    // The viewer is stopped before the folder is deleted, so it holds none of the folder's files
    // when they go.
    StopViewer();
    m_dir.reset();
  }

  void selectionMakesTheRuleCurrent() {
    Select(TreeItem(m_select));
    // Selecting a rule makes its registry item the document's current item, with no variable
    // chosen (-1).
    QCOMPARE(Document()->m_currentItem, g_ruleRegistry.at(m_select));
    QCOMPARE(Document()->m_currentVariable, -1);
    QVERIFY(Frame()->IsCommandEnabled(ID_EDIT_EDITRULE));
    QVERIFY(Frame()->IsCommandEnabled(ID_EDIT_DELETERULE));

    // Selecting the root clears the current rule. Edit and Delete turn off, both as commands and
    // as the QAction itself, while Add stays on.
    Select(Tree()->GetRootItem());
    QVERIFY(Document()->m_currentItem == nullptr);
    QVERIFY(!Frame()->IsCommandEnabled(ID_EDIT_EDITRULE));
    QVERIFY(!Frame()->IsCommandEnabled(ID_EDIT_DELETERULE));
    QVERIFY(Frame()->GetCommandAction(ID_EDIT_EDITRULE)->isEnabled() == false);
    QVERIFY(Frame()->IsCommandEnabled(ID_EDIT_ADDRULE));
  }

  // Ctrl with a click or Space toggles an item's selection in a list; in
  // the tree the current rule stays the selected one.
  void ctrlClickKeepsTheCurrentRuleSelected() {
    // True only when the one item is the sole selection, the tree's current item and the
    // document's current rule.
    const auto selectedAndCurrent = [](const std::string& templateText) {
      QTreeWidgetItem* item = TreeItem(templateText);
      return Tree()->selectedItems() == QList<QTreeWidgetItem*>{item} && Tree()->currentItem() == item &&
             Document()->m_currentItem == g_ruleRegistry.at(templateText);
    };
    Select(TreeItem(m_select));
    // A Ctrl-click on the rule that is already selected would toggle it off in a multi-select
    // list. Here it stays selected.
    QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, Qt::ControlModifier, OnLabel(TreeItem(m_select)));
    QVERIFY(selectedAndCurrent(m_select));
    // Ctrl+Space, the keyboard toggle, must also leave the selection unchanged.
    QTest::keyClick(Tree(), Qt::Key_Space, Qt::ControlModifier);
    QVERIFY(selectedAndCurrent(m_select));
    // A Ctrl-click on another rule moves the single selection to it rather than adding it.
    QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, Qt::ControlModifier, OnLabel(TreeItem(m_insert)));
    QVERIFY(selectedAndCurrent(m_insert));
    QVERIFY(Frame()->IsCommandEnabled(ID_EDIT_DELETERULE));
  }

  // A label on one line keeps a row of a statement with line breaks as
  // high as any other; the rule text pane shows the whole text.
  void multiLineTemplateIsOneTreeRow() {
    // The statement mixes CR LF, LF, CR and one escaped multi-byte break. Each break is expected
    // to show as one ↵, and 1, 2, 'x' and 'y' as 0, 0, 'a' and 'a'.
    const std::string lines = m_dir->Store("select 1,\r\n 'x',\n 'y'\rfrom t\xe2\x80\xa8where a = 2");
    // The viewer is restarted so it reads the file just stored.
    StopViewer();
    QVERIFY(StartViewer(m_dir->path()));
    const QString oneLine = "select 0,\u21b5 'a',\u21b5 'a'\u21b5from t\u21b5where a = 0";
    QCOMPARE(TreeItem(lines)->text(0), oneLine);
    // The multi-line rule's row must be exactly as tall as a single-line rule's row.
    QCOMPARE(Tree()->visualItemRect(TreeItem(lines)).height(), Tree()->visualItemRect(TreeItem(m_select)).height());
    Select(TreeItem(lines));
    // The text pane gets the template with every ↵ turned back into '\n'.
    QCOMPARE(Frame()->m_editView->toPlainText(), QString(oneLine).replace(QChar(0x21b5), '\n'));

    // And after an edit that keeps the line breaks.
    WhenModal([](QWidget* dialog) {
      auto* box = dialog->findChild<QPlainTextEdit*>("IDC_STATEMENT");
      box->moveCursor(QTextCursor::End);
      // The typed "and b = 3" follows a real line break, and is expected in the label as "↵and b =
      // 0".
      box->insertPlainText("\nand b = 3");
      dialog->findChild<QPushButton*>("IDOK")->click();
    });
    Frame()->OnCommand(ID_EDIT_EDITRULE);
    QCOMPARE(Tree()->currentItem()->text(0), oneLine + "\u21b5and b = 0");
  }

  // A folder opened after another shows its tree from the top.
  void anotherFolderOpensAtTheTop() {
    const auto fill = [](const RulesDir& dir) {
      // Sixty rules per folder make the tree taller than its viewport, so it can scroll.
      for (int i = 0; i < 60; ++i) dir.Store("select c" + std::to_string(i) + " from t");
    };
    fill(*m_dir);
    // The second folder lives on the stack until the end of the slot, past the point where it is
    // opened.
    RulesDir other;
    fill(other);
    StopViewer();
    QVERIFY(StartViewer(m_dir->path()));
    Tree()->scrollToBottom();
    // This guards the check below: without a scrolled start, a value of 0 after opening would
    // prove nothing.
    QVERIFY(Tree()->verticalScrollBar()->value() > 0);

    // Opening the other folder must reset the scroll position to 0 and keep the root row in view.
    QVERIFY(AfxGetApp()->OpenDocumentFile(other.path()) != nullptr);
    QCOMPARE(Tree()->verticalScrollBar()->value(), 0);
    QVERIFY(Tree()->viewport()->rect().contains(Tree()->visualItemRect(Tree()->GetRootItem())));
  }

  void addRuleRefusesThenAppends() {
    QStringList messages;
    // The unclosed comment is refused with a syntax error and the dialog stays open. The update
    // statement is then accepted.
    AnswerEditRule({"select 1 /* open", "update t set a = 1"}, &messages);
    Frame()->OnCommand(ID_EDIT_ADDRULE);
    QCOMPARE(messages.value(0), QString("Syntax Error: unclosed block comment"));
    AnswerEditRule({"alter table t add c int default 5"});
    Frame()->OnCommand(ID_EDIT_ADDRULE);

    // Appended in the order added, before any rebuild puts them in order.
    const std::vector<std::string> shown = {m_insert, m_select, "update t set a = 0",
                                            "alter table t add c int default 0"};
    // The two loaded rules come first, with insert before select; the added ones follow in the
    // order they were added.
    QCOMPARE(TreeTexts(), shown);
    QTreeWidgetItem* added = TreeItem("alter table t add c int default 0");
    QCOMPARE(Tree()->currentItem(), added);
    QVERIFY(added->isSelected());
    QCOMPARE(Document()->m_currentItem, CQuorvaneTreeView::GetItemData(added));
    // Image 2 marks a modified rule and image 1 a stored one, as the save tests check. An added
    // rule counts as modified.
    QCOMPARE(CQuorvaneTreeView::GetItemImage(added), 2);
    QCOMPARE(Frame()->GetMessageText(), QString("Total: 4, Modified: 2"));
    // Adding changes only memory; the folder still holds just the two original templates.
    QCOMPARE(m_dir->StoredTemplates(), (std::vector<std::string>{m_insert, m_select}));  // nothing written yet
  }

  void addRuleRefusesAKnownTemplate() {
    QStringList messages;
    // "id = 7" has the same template as the stored "id = 42", because both numbers become 0. It is
    // refused, and "select 1" is then added, giving 3 rules.
    AnswerEditRule({"select * from users where id = 7", "select 1"}, &messages);
    Frame()->OnCommand(ID_EDIT_ADDRULE);
    QCOMPARE(messages.value(0), QString("A rule with this template already exists"));
    QCOMPARE(g_ruleRegistry.size(), std::size_t(3));
    // The refused duplicate does not mark the existing rule modified.
    QCOMPARE(g_ruleRegistry.at(m_select)->m_modified, false);
  }

  void cancelledAddChangesNothing() {
    // An empty answer presses Cancel: the registry stays at 2, and the status bar shows no
    // Modified part.
    AnswerEditRule({});
    Frame()->OnCommand(ID_EDIT_ADDRULE);
    QCOMPARE(g_ruleRegistry.size(), std::size_t(2));
    QCOMPARE(Frame()->GetMessageText(), QString("Total: 2"));
  }

  void editRuleReplacesTheCurrentRule() {
    Select(TreeItem(m_select));
    RuleItem* item = Document()->m_currentItem;
    QString preset;
    AnswerEditRule({"select name from users where id = 42"}, nullptr, &preset);
    Frame()->OnCommand(ID_EDIT_EDITRULE);
    // The dialog opens with the rule's template, not the statement it was stored from.
    QCOMPARE(preset, QString::fromStdString(m_select));
    const std::string edited = "select name from users where id = 0";
    QCOMPARE(Tree()->currentItem()->text(0), QString::fromStdString(edited));
    QCOMPARE(CQuorvaneTreeView::GetItemImage(Tree()->currentItem()), 2);
    // The same RuleItem object is now registered under the new template, and its old key is gone.
    QCOMPARE(g_ruleRegistry.at(edited), item);
    QCOMPARE(g_ruleRegistry.count(m_select), std::size_t(0));
    QCOMPARE(Frame()->GetMessageText(), QString("Total: 2, Modified: 1"));

    // Edit to another rule's template is refused; the same template is fine.
    QStringList messages;
    // The first statement has the insert rule's template and is refused. The empty box that
    // follows is accepted and rebuilds the rule from its own template, so the key and the item
    // stay the same.
    AnswerEditRule({"insert into log values ('y', 2)", ""}, &messages);
    Frame()->OnCommand(ID_EDIT_EDITRULE);
    QCOMPARE(messages.value(0), QString("A rule with this template already exists"));
    QCOMPARE(g_ruleRegistry.at(edited), item);
    QCOMPARE(g_ruleRegistry.size(), std::size_t(2));
  }

  // A template with bytes that are no UTF-8 (a Latin-1 table name) and
  // CR LF line breaks, which the dialog's box shows as single line breaks.
  void editRuleKeepsTheBytesNotRetyped() {
    // The \xfc bytes are not valid UTF-8, and the line break is CR LF.
    const std::string statement = "select * from Z\xfcrich\r\nwhere name = 'Z\xfcrich'";
    const std::string latin = m_dir->Store(statement);
    StopViewer();
    QVERIFY(StartViewer(m_dir->path()));
    const auto editWith = [](std::function<void(QPlainTextEdit*)> edit) {
      WhenModal([edit](QWidget* dialog) {
        edit(dialog->findChild<QPlainTextEdit*>("IDC_STATEMENT"));
        dialog->findChild<QPushButton*>("IDOK")->click();
      });
      Frame()->OnCommand(ID_EDIT_EDITRULE);
    };

    // OK on the text as shown, and on an empty box, rebuild the rule from
    // its own template: same bytes, same id, fresh variables.
    Select(TreeItem(latin));
    RuleItem* item = Document()->m_currentItem;
    // The loop runs twice: once leaving the shown text as it is, once clearing the box. Both must
    // keep the stored bytes exactly.
    for (const auto& leave : std::vector<std::function<void(QPlainTextEdit*)>>{
             [](QPlainTextEdit*) {}, [](QPlainTextEdit* box) { box->clear(); }}) {
      editWith(leave);
      QCOMPARE(item->m_rule->templateText, latin);
      QVERIFY(item->m_modified);
      QCOMPARE(g_ruleRegistry.at(latin), item);
      // A save after each round must write the same template bytes, so the folder lists the same
      // three templates.
      Frame()->OnCommand(ID_FILE_SAVE);
      QCOMPARE(m_dir->StoredTemplates(), (std::vector<std::string>{m_insert, latin, m_select}));
    }

    // Text typed at the end is stored as typed; the bytes before it stay.
    editWith([](QPlainTextEdit* box) {
      box->moveCursor(QTextCursor::End);
      box->insertPlainText(" and id = 5");
    });
    // Only the typed tail is templated, its 5 becoming 0; the Latin-1 bytes before it are
    // untouched.
    const std::string edited = latin + " and id = 0";
    QCOMPARE(item->m_rule->templateText, edited);
    Frame()->OnCommand(ID_FILE_SAVE);
    QCOMPARE(m_dir->StoredTemplates(), (std::vector<std::string>{m_insert, edited, m_select}));
  }

  void saveSelectedRuleWritesOnlyThatRule() {
    Select(TreeItem(m_select));
    AnswerEditRule({"select name from users where id = 42"});
    Frame()->OnCommand(ID_EDIT_EDITRULE);
    Select(TreeItem(m_insert));
    AnswerEditRule({"insert into log values ('x')"});
    Frame()->OnCommand(ID_EDIT_EDITRULE);
    // Both rules are modified before one is saved.
    QCOMPARE(Frame()->GetMessageText(), QString("Total: 2, Modified: 2"));

    Select(TreeItem("select name from users where id = 0"));
    // With a rule selected, File Save writes only that rule. The insert rule keeps its stored
    // template and image 2, and the Modified count drops from 2 to 1.
    Frame()->OnCommand(ID_FILE_SAVE);
    QCOMPARE(m_dir->StoredTemplates(),
             (std::vector<std::string>{m_insert, "select name from users where id = 0"}));
    QCOMPARE(CQuorvaneTreeView::GetItemImage(Tree()->currentItem()), 1);
    QCOMPARE(CQuorvaneTreeView::GetItemImage(TreeItem("insert into log values ('a')")), 2);
    QCOMPARE(Frame()->GetMessageText(), QString("Total: 2, Modified: 1"));
  }

  void deleteAsksFirst() {
    Select(TreeItem(m_select));
    QString question;
    QString caption;
    // The message box's text and title are captured by reference, and Cancel is pressed, so
    // nothing is deleted.
    WhenModal([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      question = box->text();
      caption = box->windowTitle();
      box->button(QMessageBox::Cancel)->click();
    });
    Frame()->OnCommand(ID_EDIT_DELETERULE);
    QCOMPARE(question, QString("Are you sure you want to delete this rule?"));
    QCOMPARE(caption, QString("Warning"));
    QCOMPARE(g_ruleRegistry.size(), std::size_t(2));
    QCOMPARE(m_dir->StoredTemplates().size(), std::size_t(2));

    // OK confirms the deletion, which removes the rule from the registry, the tree and the folder.
    AnswerMessageBox(QMessageBox::Ok);
    Frame()->OnCommand(ID_EDIT_DELETERULE);
    QCOMPARE(RegistryKeys(), std::vector<std::string>{m_insert});
    QCOMPARE(TreeTexts(), std::vector<std::string>{m_insert});
    QCOMPARE(m_dir->StoredTemplates(), std::vector<std::string>{m_insert});
    // After the deletion, the document's current rule is the tree's new current item.
    QCOMPARE(Document()->m_currentItem, CQuorvaneTreeView::GetItemData(Tree()->currentItem()));
    QCOMPARE(Frame()->GetMessageText(), QString("Total: 1"));

    // Deleting the last rule leaves no current rule and "Ready".
    Select(TreeItem(m_insert));
    AnswerMessageBox(QMessageBox::Ok);
    Frame()->OnCommand(ID_EDIT_DELETERULE);
    QVERIFY(g_ruleRegistry.empty());
    QVERIFY(Document()->m_currentItem == nullptr);
    // With no rules left, the status bar falls back to "Ready" instead of "Total: 0".
    QCOMPARE(Frame()->GetMessageText(), QString("Ready"));
    QVERIFY(m_dir->StoredTemplates().empty());
  }

  void deleteFromALockedFileKeepsTheRule() {
    Select(TreeItem(m_select));
    // The lock keeps the rule file from being changed. Two boxes are queued in the order they
    // appear: the question, then the failure report.
    FileLock lock(m_dir->RuleFile(kSelect));
    QVERIFY(lock.locked());
    QString message;
    AnswerMessageBox(QMessageBox::Ok);
    AnswerMessageBox(QMessageBox::Ok, &message);  // after the question, the failure
    Frame()->OnCommand(ID_EDIT_DELETERULE);
    QVERIFY2(message.contains("could not be changed"), qPrintable(message));
    QCOMPARE(g_ruleRegistry.size(), std::size_t(2));
    QVERIFY(TreeItem(m_select) != nullptr);
    // The failed deletion leaves the rule in the registry, in the tree, and current.
    QCOMPARE(Document()->m_currentItem, g_ruleRegistry.at(m_select));
  }

  void rightClickMenu() {
    // On the root: selected, no menu.
    Select(TreeItem(m_select));
    // A right-click on the root selects it but opens no menu.
    RightClick(OnLabel(Tree()->GetRootItem()));
    QCOMPARE(Tree()->currentItem(), Tree()->GetRootItem());
    QVERIFY(QApplication::activePopupWidget() == nullptr);

    // Beside a label and below the last item: nothing changes.
    const QRect rect = Tree()->visualItemRect(TreeItem(m_select));
    // One right-click lands at the row's far right beside the label, the other near the viewport
    // bottom below the last row. Neither changes the current item.
    RightClick(QPoint(rect.right() - 2, rect.center().y()));
    RightClick(QPoint(rect.left() + 24, Tree()->viewport()->height() - 3));
    QCOMPARE(Tree()->currentItem(), Tree()->GetRootItem());

    // On a rule: selected, and the Edit menu, whose Delete reaches the tree.
    QStringList items;
    // When the popup opens, its action texts are recorded, OK is queued for the deletion question,
    // and the third action, Delete, is clicked.
    WhenPopup([&](QWidget* popup) {
      auto* menu = qobject_cast<QMenu*>(popup);
      for (QAction* action : menu->actions()) items << action->text();
      AnswerMessageBox(QMessageBox::Ok);
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions().at(2)).center());
    });
    RightClick(OnLabel(TreeItem(m_select)));
    // Each menu text carries its shortcut after a tab.
    QCOMPARE(items, (QStringList{"&Add Rule\tCtrl+A", "&Edit Rule\tCtrl+E", "&Delete Rule\tCtrl+D"}));
    QCOMPARE(RegistryKeys(), std::vector<std::string>{m_insert});
  }

  void saveSelectedRuleOfANewDocumentAsksForAFolder() {
    RulesDir target;
    // A new document has no folder. PickFolder is queued before the save, because the save asks
    // for one.
    Frame()->OnCommand(ID_FILE_NEW);
    AnswerEditRule({"update t set a = 1"});
    Frame()->OnCommand(ID_EDIT_ADDRULE);
    PickFolder(target.path());
    Frame()->OnCommand(ID_FILE_SAVE);
    QCOMPARE(target.StoredTemplates(), std::vector<std::string>{"update t set a = 0"});
    // After the save, the chosen folder becomes the document's folder, the root label and the
    // window title. The saved rule shows image 1.
    QCOMPARE(Document()->m_rulesDir, target.path());
    QCOMPARE(Tree()->GetRootItem()->text(0), target.path());
    QCOMPARE(CQuorvaneTreeView::GetItemImage(Tree()->currentItem()), 1);
    QCOMPARE(Frame()->windowTitle(), QFileInfo(target.path()).fileName() + " - Quorvane");
  }

  void variableHintsReachTheTree() {
    Select(TreeItem(m_select));
    // A marker text shows whether the hint rewrites the status bar. A variable-selected hint
    // leaves the marker and the image as they were.
    Frame()->SetStatusText("%s", "unchanged");
    Document()->UpdateAllViews(nullptr, HINT_VARIABLE_SELECTED);
    QCOMPARE(Frame()->GetMessageText(), QString("unchanged"));
    QCOMPARE(CQuorvaneTreeView::GetItemImage(TreeItem(m_select)), 1);

    Document()->m_currentItem->SetModified();
    // A variable-changed hint refreshes the rule's image to modified and rewrites the counts.
    Document()->UpdateAllViews(nullptr, HINT_VARIABLE_CHANGED);
    QCOMPARE(CQuorvaneTreeView::GetItemImage(TreeItem(m_select)), 2);
    QCOMPARE(Frame()->GetMessageText(), QString("Total: 2, Modified: 1"));
  }

 private:
  // Owned through a unique_ptr so that cleanup can delete the folder after the viewer has stopped.
  std::unique_ptr<RulesDir> m_dir;
  // The templates of the two rules stored by init, used as tree labels and registry keys.
  std::string m_select;
  std::string m_insert;
};

QUORVANE_TEST_MAIN(QuorvaneTreeViewTest)
#include "quorvanetreeview_test.moc"

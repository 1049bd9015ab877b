// The document: opening a rules directory of real rule files (with files
// that are no rule files, a locked one, a subfolder and a temporary file), the save prompt
// before New and Open, Save All Rules, and folders that cannot be read.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QTreeWidgetItem>

#include "odbc/quorvane/mainfrm.h"
#include "odbc/quorvane/quorvanedoc.h"
#include "odbc/quorvane/quorvanelistview.h"
#include "odbc/quorvane/quorvanetreeview.h"
#include "odbc/quorvane/resource.h"
#include "odbc/quorvane/ruleitem.h"
#include "tests/odbc/quorvane/test_support.h"

using namespace quorvane_test;

namespace {

const char kSelect[] = "select * from users where id = 42";
const char kInsert[] = "insert into log values ('x', 1.5)";
const char kDelete[] = "delete from t where name = 'bob'";
const char kUpdate[] = "update t set a = 1";

// Adds a rule as the Add Rule command does, without the dialog.
RuleItem* AddModifiedRule(const std::string& statement) {
  auto* item = new RuleItem(new SQLRule(statement));
  item->SetModified();
  return item;
}

}  // namespace

class QuorvaneDocTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { StopViewer(); }

  void openLoadsOnlyTheReadableRuleFiles() {
    RulesDir dir;
    const std::string select = dir.Store(kSelect);
    const std::string insert = dir.Store(kInsert);
    // Locked below by a writer: read all the same, since saves replace a
    // file whole and readers need no lock.
    const std::string deleted = dir.Store(kDelete);
    dir.WriteForeignFile("README.txt", "not a rule file\n");
    dir.WriteForeignFile("empty", "");
    // A copy of a rule file under another name: its rule is already loaded.
    QVERIFY(QFile::copy(dir.RuleFile(kSelect), QDir(dir.path()).filePath("copy-of-select")));
    // Reading a FIFO would wait for a writer for ever.
    QCOMPARE(mkfifo(QFile::encodeName(QDir(dir.path()).filePath("pipe")).constData(), 0600), 0);
    QVERIFY(QDir(dir.path()).mkdir("archive"));
    SQLRule inSubfolder(kUpdate);
    QVERIFY(storeRule(QFile::encodeName(QDir(dir.path()).filePath("archive")).constData(), &inSubfolder));
    // The temporary file of a save that was killed before it renamed it.
    QVERIFY(QFile::copy(QDir(dir.path()).filePath(QString("archive/") + inSubfolder.id.c_str()),
                        QDir(dir.path()).filePath(QString(".") + inSubfolder.id.c_str() + ".x7Kq2z")));
    FileLock lock(dir.RuleFile(kDelete));
    QVERIFY(lock.locked());

    QVERIFY(StartViewer(dir.path()));
    const std::vector<std::string> expected = {deleted, insert, select};  // byte order
    QCOMPARE(RegistryKeys(), expected);
    QCOMPARE(TreeTexts(), expected);
    QCOMPARE(Tree()->GetRootItem()->text(0), dir.path());
    QCOMPARE(Document()->m_rulesDir, dir.path());
    QVERIFY(Document()->m_currentItem == nullptr);
    QCOMPARE(Frame()->GetMessageText(), QString("Total: 3"));
    QCOMPARE(Frame()->windowTitle(), QFileInfo(dir.path()).fileName() + " - Quorvane");
    QCOMPARE(AfxGetApp()->GetRecentFiles().value(0), dir.path());
  }

  // A damaged rule file that a store kept aside as <id>.damaged.<n> is no
  // rule: it is not shown, and a rule deleted from its real file does not
  // come back from the copy at the next open. The copy stays on disk.
  void damagedCopiesAreNoRules() {
    RulesDir dir;
    SQLRule select(kSelect), insert(kInsert);
    const std::string file = QFile::encodeName(dir.RuleFile(kSelect)).toStdString();
    // Cut inside its second rule: the first still reads whole from it.
    QVERIFY(saveRuleFile(file.c_str(), RuleList{&select, &insert}));
    QVERIFY(::truncate(file.c_str(), QFileInfo(dir.RuleFile(kSelect)).size() - 3) == 0);
    StoreNotes notes;
    QVERIFY(widenStoredRule(dir.nativePath().constData(), select, nullptr, &notes));  // a learning driver
    QCOMPARE(notes.keptAs, file + ".damaged.1");

    QVERIFY(StartViewer(dir.path()));
    QCOMPARE(RegistryKeys(), std::vector<std::string>{select.templateText});
    Tree()->setCurrentItem(TreeItem(select.templateText));
    AnswerMessageBox(QMessageBox::Ok);  // "Are you sure ..."
    Frame()->OnCommand(ID_EDIT_DELETERULE);
    QVERIFY(!QFile::exists(dir.RuleFile(kSelect)));

    StopViewer();
    QVERIFY(StartViewer(dir.path()));
    QCOMPARE(RegistryKeys(), std::vector<std::string>{});
    QVERIFY(QFile::exists(QString::fromStdString(notes.keptAs)));
  }

  void emptyFolderShowsOnlyTheRoot() {
    RulesDir dir;
    QVERIFY(StartViewer(dir.path()));
    QCOMPARE(Tree()->topLevelItemCount(), 1);
    QCOMPARE(Tree()->GetRootItem()->childCount(), 0);
    QCOMPARE(Frame()->GetMessageText(), QString("Ready"));
  }

  void newDocumentIsEmpty() {
    RulesDir dir;
    dir.Store(kSelect);
    QVERIFY(StartViewer(dir.path()));
    Frame()->OnCommand(ID_FILE_NEW);  // nothing modified: no prompt
    QVERIFY(g_ruleRegistry.empty());
    QCOMPARE(g_modifiedRuleCount, 0);
    QCOMPARE(Tree()->GetRootItem()->text(0), QString("[Empty]"));
    QCOMPARE(Frame()->GetMessageText(), QString("Ready"));
    QCOMPARE(Frame()->windowTitle(), QString("Untitled - Quorvane"));
  }

  void savePromptOnNew_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<bool>("emptied");
    QTest::newRow("yes") << int(QMessageBox::Yes) << true << true;
    QTest::newRow("no") << int(QMessageBox::No) << false << true;
    QTest::newRow("cancel") << int(QMessageBox::Cancel) << false << false;
  }

  void savePromptOnNew() {
    QFETCH(int, answer);
    QFETCH(bool, saved);
    QFETCH(bool, emptied);
    RulesDir dir;
    const std::string select = dir.Store(kSelect);
    QVERIFY(StartViewer(dir.path()));
    const std::string added = AddModifiedRule(kUpdate)->m_rule->templateText;

    QString prompt;
    AnswerMessageBox(QMessageBox::StandardButton(answer), &prompt);
    Frame()->OnCommand(ID_FILE_NEW);
    QCOMPARE(prompt, "Save changes to " + QFileInfo(dir.path()).fileName() + "?");
    const std::vector<std::string> stored =
        saved ? std::vector<std::string>{select, added} : std::vector<std::string>{select};  // byte order
    QCOMPARE(dir.StoredTemplates(), stored);
    QCOMPARE(g_ruleRegistry.empty(), emptied);
    QCOMPARE(Tree()->GetRootItem()->text(0), emptied ? QString("[Empty]") : dir.path());
    if (!emptied) QCOMPARE(g_modifiedRuleCount, 1);
  }

  void secondFolderAfterDecliningToSave() {
    RulesDir first;
    RulesDir second;
    first.Store(kSelect);
    const std::string insert = second.Store(kInsert);
    QVERIFY(StartViewer(first.path()));
    AddModifiedRule(kUpdate);

    AnswerMessageBox(QMessageBox::No);
    QVERIFY(AfxGetApp()->OpenDocumentFile(second.path()) != nullptr);
    QCOMPARE(RegistryKeys(), std::vector<std::string>{insert});
    QCOMPARE(g_modifiedRuleCount, 0);

    const std::string deleted = AddModifiedRule(kDelete)->m_rule->templateText;
    Frame()->OnCommand(ID_FILE_SAVEALLRULES);
    QCOMPARE(second.StoredTemplates(), (std::vector<std::string>{deleted, insert}));
    QCOMPARE(first.StoredTemplates(), std::vector<std::string>{TemplateOf(kSelect)});
  }

  void saveAllRulesSavesEveryModifiedRule() {
    RulesDir dir;
    const std::string select = dir.Store(kSelect);
    QVERIFY(StartViewer(dir.path()));
    RuleItem* edited = g_ruleRegistry.at(select);
    edited->Replace(new SQLRule("select * from users where id = 'text'"));
    const std::string added = AddModifiedRule(kUpdate)->m_rule->templateText;
    Document()->UpdateAllViews(nullptr, HINT_REFRESH);
    QCOMPARE(Frame()->GetMessageText(), QString("Total: 2, Modified: 2"));

    Frame()->OnCommand(ID_FILE_SAVEALLRULES);
    QCOMPARE(dir.StoredTemplates(), (std::vector<std::string>{"select * from users where id = 'a'", added}));
    QCOMPARE(g_modifiedRuleCount, 0);
    QTreeWidgetItem* root = Tree()->GetRootItem();
    for (int i = 0; i < root->childCount(); ++i) QCOMPARE(CQuorvaneTreeView::GetItemImage(root->child(i)), 1);
    QCOMPARE(Frame()->GetMessageText(), QString("Total: 2"));
  }

  void failedSaveIsReportedAndStaysModified() {
    RulesDir dir;
    QVERIFY(StartViewer(dir.path()));
    AddModifiedRule(kUpdate);
    Document()->UpdateAllViews(nullptr, HINT_REFRESH);
    QVERIFY(QDir(dir.path()).removeRecursively());

    QString message;
    AnswerMessageBox(QMessageBox::Ok, &message);
    Frame()->OnCommand(ID_FILE_SAVEALLRULES);
    QVERIFY2(message.contains("could not be written"), qPrintable(message));
    QCOMPARE(g_modifiedRuleCount, 1);
    QCOMPARE(CQuorvaneTreeView::GetItemImage(Tree()->GetRootItem()->child(0)), 2);
    QCOMPARE(Frame()->GetMessageText(), QString("Total: 1, Modified: 1"));

    // Yes to the prompt with a save that fails keeps the document.
    AnswerMessageBox(QMessageBox::Yes);
    AnswerMessageBox(QMessageBox::Ok);  // the failure message that follows
    Frame()->OnCommand(ID_FILE_NEW);
    QCOMPARE(g_modifiedRuleCount, 1);
    QCOMPARE(Tree()->GetRootItem()->text(0), dir.path());
  }

  void unreadableFolderLeavesTheDocumentAsItWas_data() {
    QTest::addColumn<bool>("modified");
    QTest::newRow("nothing modified") << false;
    QTest::newRow("modified, not saved") << true;
  }

  void unreadableFolderLeavesTheDocumentAsItWas() {
    QFETCH(bool, modified);
    RulesDir dir;
    const std::string select = dir.Store(kSelect);
    QVERIFY(StartViewer(dir.path()));
    std::vector<std::string> expected = {select};
    if (modified) {
      expected.insert(expected.begin(), AddModifiedRule(kDelete)->m_rule->templateText);
      AnswerMessageBox(QMessageBox::No);
    }
    const QString missing = QDir(dir.path()).filePath("gone");
    QString message;
    AnswerMessageBox(QMessageBox::Ok, &message);
    QVERIFY(AfxGetApp()->OpenDocumentFile(missing) == nullptr);
    QCOMPARE(message, "Cannot read the folder " + missing + ".");
    QCOMPARE(RegistryKeys(), expected);
    QCOMPARE(g_modifiedRuleCount, modified ? 1 : 0);
    QCOMPARE(Document()->m_rulesDir, dir.path());
    QCOMPARE(Document()->GetPathName(), dir.path());
  }

  void reopeningTheOpenFolderOnlyActivates() {
    RulesDir dir;
    dir.Store(kSelect);
    QVERIFY(StartViewer(dir.path()));
    AddModifiedRule(kUpdate);
    // No prompt, no reload: the added rule is still there.
    QCOMPARE(AfxGetApp()->OpenDocumentFile(dir.path() + "/"), Document());
    QCOMPARE(g_ruleRegistry.size(), std::size_t(2));
    QCOMPARE(g_modifiedRuleCount, 1);
  }

  void newDocumentSavesIntoAPickedFolder() {
    RulesDir dir;
    QVERIFY(StartViewer());
    const std::string added = AddModifiedRule(kUpdate)->m_rule->templateText;
    Document()->UpdateAllViews(nullptr, HINT_REFRESH);
    PickFolder(dir.path());
    Frame()->OnCommand(ID_FILE_SAVEALLRULES);
    QCOMPARE(dir.StoredTemplates(), std::vector<std::string>{added});
    QCOMPARE(Document()->m_rulesDir, dir.path());
    QCOMPARE(Tree()->GetRootItem()->text(0), dir.path());
    QCOMPARE(g_modifiedRuleCount, 0);
  }

  void documentSaveFromAnotherViewSendsNoHint() {
    RulesDir dir;
    dir.Store(kSelect);
    QVERIFY(StartViewer(dir.path()));
    const std::string added = AddModifiedRule(kUpdate)->m_rule->templateText;
    Document()->UpdateAllViews(nullptr, HINT_REFRESH);
    const QString counts = Frame()->GetMessageText();
    Frame()->SetActiveView(Frame()->m_listView);
    Frame()->OnCommand(ID_FILE_SAVE);
    QCOMPARE(dir.StoredTemplates(), (std::vector<std::string>{TemplateOf(kSelect), added}));
    QCOMPARE(g_modifiedRuleCount, 0);
    QCOMPARE(Frame()->GetMessageText(), counts);
    QCOMPARE(CQuorvaneTreeView::GetItemImage(TreeItem(added)), 2);
  }
};

QUORVANE_TEST_MAIN(QuorvaneDocTest)
#include "quorvanedoc_test.moc"

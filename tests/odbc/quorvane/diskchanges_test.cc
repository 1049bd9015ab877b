// Rule files that others change while the viewer holds their rules: a
// second writer (as a learning driver does) between the viewer's load and
// its save, a folder that already holds a new document's rule, and a stale
// copy of a rule file under another name.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidgetItem>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "odbc/quorvane/mainfrm.h"
#include "odbc/quorvane/quorvane.h"
#include "odbc/quorvane/quorvanedoc.h"
#include "odbc/quorvane/quorvanetreeview.h"
#include "odbc/quorvane/resource.h"
#include "odbc/quorvane/rulefilestamps.h"
#include "odbc/quorvane/ruleitem.h"
#include "odbc/quorvane/variabletext.h"
#include "tests/odbc/quorvane/test_support.h"

using namespace quorvane_test;

namespace {

const char kStatement[] = "select * from users where id = 42 and name = 'bob'";

// The Pattern texts of every variable of the rule of `templateText` in the
// file at `path`, or "(absent)".
QStringList FilePatterns(const QString& path, const std::string& templateText) {
  QStringList patterns{"(absent)"};
  RuleList* list = loadRuleFile(QFile::encodeName(path).constData());
  if (list == nullptr) return patterns;
  for (const SQLRule* rule : *list) {
    if (rule->templateText != templateText) continue;
    patterns.clear();
    for (const auto& entry : rule->variables) patterns << QString::fromStdString(VariablePatternText(entry.second));
  }
  freeRuleList(list);
  return patterns;
}

QStringList ItemPatterns(const RuleItem* item) {
  QStringList patterns;
  for (const auto& entry : item->m_rule->variables) patterns << QString::fromStdString(VariablePatternText(entry.second));
  return patterns;
}

// What another writer does to the file at `path`: reads it, changes the
// first variable of its rule with `pattern`, and replaces the file.
void WriteAsAnotherProgram(const QString& path, const std::string& pattern) {
  RuleList* list = loadRuleFile(QFile::encodeName(path).constData());
  if (list == nullptr || list->empty()) qFatal("no rule file to change");
  if (ApplyPattern(list->front()->variables.begin()->second, pattern).error != PatternError::kNone) {
    qFatal("bad fixture pattern");
  }
  if (!saveRuleFile(QFile::encodeName(path).constData(), *list)) qFatal("cannot change the rule file");
  freeRuleList(list);
}

// Moves the rule file at `path` into `elsewhere` and leaves a symlink to it
// in its place: the rules library reads no rule file through a symlink, so
// the file is there and cannot be read (as root, modes would not stop it).
bool MakeUnreadable(const QString& path, const QTemporaryDir& elsewhere) {
  const QString target = QDir(elsewhere.path()).filePath(QFileInfo(path).fileName());
  return QFile::rename(path, target) && QFile::link(target, path);
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// Cuts the file at `path` to its first `size` bytes in place, as a disk
// that filled up or a careless copy would.
bool CutShort(const QString& path, int size) {
  const QByteArray content = ReadFile(path);
  QFile file(path);
  return content.size() > size && file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
         file.write(content.left(size)) == size;
}

// Runs `command` (Add Rule or Edit Rule) with `statement` in its dialog.
void RunRuleDialog(int command, const QString& statement) {
  WhenModal([statement](QWidget* dialog) {
    dialog->findChild<QPlainTextEdit*>("IDC_STATEMENT")->setPlainText(statement);
    dialog->findChild<QPushButton*>("IDOK")->click();
  });
  Frame()->OnCommand(command);
}

// Adds the rule of `statement` through Add Rule and its dialog.
void AddRule(const QString& statement) { RunRuleDialog(ID_EDIT_ADDRULE, statement); }

// The buttons of the next message box, sorted, after `button` answered it;
// `text` gets its text.
void AnswerAndListButtons(QMessageBox::StandardButton button, QString* text, QStringList* buttons) {
  WhenModal([=](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr) {
      modal->close();
      return;
    }
    *text = box->text();
    for (QAbstractButton* shown : box->buttons()) *buttons << shown->text();
    buttons->sort();
    box->button(button)->click();
  });
}

// Whether this process has `path` open for writing (the viewer's store,
// waiting for the file's lock) on a descriptor other than `except`.
bool OpenForWriting(const std::string& path, int except) {
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return false;
  bool found = false;
  while (const struct dirent* entry = ::readdir(fds)) {
    const std::string name = entry->d_name;
    if (name.front() == '.' || std::atoi(name.c_str()) == except) continue;
    char target[4096];
    const ssize_t length = ::readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target - 1);
    if (length <= 0 || std::string(target, static_cast<size_t>(length)) != path) continue;
    std::ifstream info("/proc/self/fdinfo/" + name);
    std::string key;
    int flags = 0;
    while (info >> key) {
      if (key == "flags:" && info >> std::oct >> flags) found = found || (flags & O_ACCMODE) == O_RDWR;
    }
  }
  ::closedir(fds);
  return found;
}

// Another writer, a learning driver say, that holds the lock of the rule
// file at `path` when the viewer's save begins, and puts `version` in its
// place (a file written beside and renamed over it, as every store does)
// only once the save's store has the file open and waits for the lock; then
// it lets go. So the store meets it under the lock, after the save's look
// before storing found the file as the viewer read it.
class WriterUnderTheLock {
 public:
  WriterUnderTheLock(const QString& path, const QByteArray& version)
      : m_path(QFileInfo(path).canonicalFilePath().toStdString()),
        m_fd(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC)) {
    const std::string beside = m_path + ".writer";
    std::ofstream(beside, std::ios::binary).write(version.constData(), version.size());
    if (m_fd < 0 || ::flock(m_fd, LOCK_EX | LOCK_NB) != 0) qFatal("cannot lock the rule file");
    m_thread = std::thread([this, beside] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!OpenForWriting(m_path, m_fd) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      m_wrote = ::rename(beside.c_str(), m_path.c_str()) == 0;
      ::flock(m_fd, LOCK_UN);
      ::close(m_fd);
    });
  }
  ~WriterUnderTheLock() { Join(); }
  // Whether it put its version in place, once it is done.
  bool Wrote() {
    Join();
    return m_wrote;
  }

 private:
  void Join() {
    if (m_thread.joinable()) m_thread.join();
  }

  const std::string m_path;
  const int m_fd;
  std::atomic<bool> m_wrote{false};
  std::thread m_thread;
};

}  // namespace

class DiskChangesTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { StopViewer(); }

  // The viewer edits the name while a driver widens the id in the file.
  void fileChangedSinceItWasRead_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("inFile");
    QTest::addColumn<QStringList>("inViewer");
    QTest::addColumn<bool>("modified");
    const QStringList driver{"[40, 50]", "bob"};
    const QStringList viewer{"[42, 42]", "alice"};
    QTest::newRow("reload") << int(QMessageBox::Discard) << driver << driver << false;
    QTest::newRow("overwrite") << int(QMessageBox::Save) << viewer << viewer << false;
    QTest::newRow("cancel") << int(QMessageBox::Cancel) << driver << viewer << true;
  }

  void fileChangedSinceItWasRead() {
    QFETCH(int, answer);
    QFETCH(QStringList, inFile);
    QFETCH(QStringList, inViewer);
    QFETCH(bool, modified);
    RulesDir dir;
    const std::string templateText = dir.Store(kStatement);
    const QString file = dir.RuleFile(kStatement);
    QVERIFY(StartViewer(dir.path()));
    Tree()->setCurrentItem(TreeItem(templateText));
    RuleItem* item = Document()->m_currentItem;
    QCOMPARE(ItemPatterns(item), (QStringList{"[42, 42]", "bob"}));

    WriteAsAnotherProgram(file, "[40, 50]");
    QVERIFY(ApplyPattern(std::next(item->m_rule->variables.begin())->second, "alice").changed);
    item->SetModified();

    QString question;
    QStringList buttons;
    WhenModal([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      question = box->text();
      for (QAbstractButton* button : box->buttons()) buttons << button->text();
      box->button(QMessageBox::StandardButton(answer))->click();
    });
    Frame()->OnCommand(ID_FILE_SAVEALLRULES);
    QVERIFY2(question.startsWith("The rule file " + file + " was changed on disk after the viewer read it."),
             qPrintable(question));
    buttons.sort();
    QCOMPARE(buttons, (QStringList{"Cancel", "Overwrite", "Reload"}));
    QCOMPARE(FilePatterns(file, templateText), inFile);
    QCOMPARE(g_ruleRegistry.size(), std::size_t(1));
    item = g_ruleRegistry.at(templateText);
    QCOMPARE(ItemPatterns(item), inViewer);
    QCOMPARE(item->m_modified, modified);
    QCOMPARE(g_modifiedRuleCount, modified ? 1 : 0);
    // The tree and the current rule follow a reload.
    QCOMPARE(Document()->m_currentItem, item);
    QCOMPARE(CQuorvaneTreeView::GetItemData(Tree()->currentItem()), item);
    QCOMPARE(CQuorvaneTreeView::GetItemImage(TreeItem(templateText)), modified ? 2 : 1);

    // What the viewer wrote or reloaded is what it has seen: the next save
    // asks nothing. After Cancel the file is still unseen: it asks again.
    QVERIFY(ApplyPattern(std::next(item->m_rule->variables.begin())->second, "carol").changed);
    item->SetModified();
    if (modified) AnswerMessageBox(QMessageBox::Save);
    Frame()->OnCommand(ID_FILE_SAVEALLRULES);
    QCOMPARE(g_modifiedRuleCount, 0);
    QCOMPARE(FilePatterns(file, templateText).value(1), QString("carol"));
  }

  // A learner's store that the save meets under the file's lock, after the
  // look before storing found nothing: the same question, and nothing
  // written before it is answered.
  void fileChangedWhileTheSaveWaitedForTheLock_data() { fileChangedSinceItWasRead_data(); }

  void fileChangedWhileTheSaveWaitedForTheLock() {
    QFETCH(int, answer);
    QFETCH(QStringList, inFile);
    QFETCH(QStringList, inViewer);
    QFETCH(bool, modified);
    RulesDir dir;
    const std::string templateText = dir.Store(kStatement);
    const QString file = dir.RuleFile(kStatement);
    RulesDir learner;
    learner.Store(kStatement);
    WriteAsAnotherProgram(learner.RuleFile(kStatement), "[40, 50]");
    const QByteArray learnt = ReadFile(learner.RuleFile(kStatement));
    QVERIFY(StartViewer(dir.path()));
    RuleItem* item = g_ruleRegistry.at(templateText);
    QVERIFY(ApplyPattern(std::next(item->m_rule->variables.begin())->second, "alice").changed);
    item->SetModified();

    WriterUnderTheLock writer(file, learnt);
    QString question;
    QByteArray atTheQuestion;
    WhenModal([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      question = box->text();
      atTheQuestion = ReadFile(file);
      box->button(QMessageBox::StandardButton(answer))->click();
    });
    Frame()->OnCommand(ID_FILE_SAVEALLRULES);
    QVERIFY(writer.Wrote());
    QVERIFY2(question.startsWith("The rule file " + file + " was changed on disk after the viewer read it."),
             qPrintable(question));
    QCOMPARE(atTheQuestion, learnt);
    QCOMPARE(FilePatterns(file, templateText), inFile);
    item = g_ruleRegistry.at(templateText);
    QCOMPARE(ItemPatterns(item), inViewer);
    QCOMPARE(item->m_modified, modified);

    // What the viewer wrote or reloaded is what it has seen.
    QVERIFY(ApplyPattern(std::next(item->m_rule->variables.begin())->second, "carol").changed);
    item->SetModified();
    if (modified) AnswerMessageBox(QMessageBox::Save);
    Frame()->OnCommand(ID_FILE_SAVEALLRULES);
    QCOMPARE(g_modifiedRuleCount, 0);
    QCOMPARE(FilePatterns(file, templateText).value(1), QString("carol"));
  }

  // Two saves in one tick of a coarse file system can leave a rule file's
  // stamp as the viewer saw it (same size, the inode used again): the
  // rules it holds are compared then, and only a stamp taken well after
  // the file's last change is trusted alone.
  void equalStampDoesNotHideAChange() {
    RulesDir dir;
    dir.Store(kStatement);
    const QString file = dir.RuleFile(kStatement);
    const std::string path = QFile::encodeName(file).toStdString();
    const std::string id = SQLRule(kStatement).id;
    FileStamp seen = FileStamp::Of(path);
    WriteAsAnotherProgram(file, "[40, 50]");  // [42, 42]: the same size
    QVERIFY(lookAtRuleFile(path.c_str(), seen.stamp) == RuleFileLook::kRuleFile);  // equal on purpose
    RuleFileStamps stamps;
    stamps.Remember(id, seen);
    QVERIFY(stamps.Compare(id, path) == RuleFileStamps::State::kChanged);

    seen.stamp.taken = std::max(seen.stamp.modified, seen.stamp.changed) + 3 * kFileTimeGranularityNs;
    stamps.Remember(id, seen);
    QVERIFY(stamps.Compare(id, path) == RuleFileStamps::State::kAsSeen);

    // The same rules written again: nothing to ask about.
    stamps.Remember(id, FileStamp::Of(path));
    WriteAsAnotherProgram(file, "[40, 50]");
    QVERIFY(stamps.Compare(id, path) == RuleFileStamps::State::kAsSeen);
  }

  // Save Selected Rule and the save prompt ask as well; an edit that moved
  // the rule to another template asks for the file it would take the old
  // one out of.
  void everySaveAsks() {
    RulesDir dir;
    const std::string templateText = dir.Store(kStatement);
    const QString file = dir.RuleFile(kStatement);
    QVERIFY(StartViewer(dir.path()));
    Tree()->setCurrentItem(TreeItem(templateText));
    RuleItem* item = Document()->m_currentItem;
    item->Replace(new SQLRule("select * from users where id = 42"));
    Document()->UpdateAllViews(nullptr, HINT_REFRESH);
    WriteAsAnotherProgram(file, "[1, 2]");

    QString question;
    AnswerMessageBox(QMessageBox::Cancel, &question);
    Frame()->OnCommand(ID_FILE_SAVE);
    QVERIFY2(question.contains(file), qPrintable(question));
    QCOMPARE(FilePatterns(file, templateText).value(0), QString("[1, 2]"));
    QVERIFY(item->m_modified);

    // Cancel at the question keeps the document when New was asked for.
    AnswerMessageBox(QMessageBox::Yes);
    AnswerMessageBox(QMessageBox::Cancel);
    Frame()->OnCommand(ID_FILE_NEW);
    QCOMPARE(Document()->m_rulesDir, dir.path());
    QCOMPARE(g_modifiedRuleCount, 1);

    // Reload brings the stored rule back in place of the edit.
    AnswerMessageBox(QMessageBox::Discard);
    Frame()->OnCommand(ID_FILE_SAVE);
    QCOMPARE(RegistryKeys(), std::vector<std::string>{templateText});
    QCOMPARE(ItemPatterns(g_ruleRegistry.at(templateText)), (QStringList{"[1, 2]", "bob"}));
    QCOMPARE(TreeTexts(), std::vector<std::string>{templateText});
    QCOMPARE(g_modifiedRuleCount, 0);
    QCOMPARE(dir.StoredTemplates(), std::vector<std::string>{templateText});
  }

  // A rule the viewer never read: saving a new document into a folder that
  // holds a rule of its template.
  void folderAlreadyHoldsTheRule() {
    RulesDir dir;
    const std::string templateText = dir.Store("SELECT other FROM z WHERE q = 9");
    const QString file = dir.RuleFile("SELECT other FROM z WHERE q = 9");
    const QByteArray before = ReadFile(file);
    QVERIFY(StartViewer());
    auto* item = new RuleItem(new SQLRule("SELECT other FROM z WHERE q = 5"));
    item->SetModified();
    Document()->UpdateAllViews(nullptr, HINT_REFRESH);

    QString question;
    PickFolder(dir.path());
    AnswerMessageBox(QMessageBox::Cancel, &question);
    Frame()->OnCommand(ID_FILE_SAVEALLRULES);
    QCOMPARE(question, "The rules folder already holds the rule file " + file +
                           ", which the viewer has not read.\n\nRule: " + QString::fromStdString(templateText) +
                           "\n\nReload the rule from the file and drop your changes to it, overwrite the file "
                           "with your version, or cancel the save?");
    QCOMPARE(ReadFile(file), before);
    QVERIFY(item->m_modified);

    // The folder did not become the document's: the next save asks for one
    // again, and then the question comes again.
    PickFolder(dir.path());
    AnswerMessageBox(QMessageBox::Save);
    Frame()->OnCommand(ID_FILE_SAVEALLRULES);
    QCOMPARE(FilePatterns(file, templateText), QStringList{"[5, 5]"});
    QCOMPARE(g_modifiedRuleCount, 0);
  }

  // Reload from a file that cannot be read, or that was cut short so that
  // the rule is lost from it: said so, the edit kept, nothing written.
  void reloadFromAnUnreadableFileKeepsTheEdit_data() {
    QTest::addColumn<bool>("cutShort");
    QTest::newRow("symlink") << false;
    QTest::newRow("cut short") << true;
  }

  void reloadFromAnUnreadableFileKeepsTheEdit() {
    QFETCH(bool, cutShort);
    RulesDir dir;
    const std::string templateText = dir.Store(kStatement);
    const QString file = dir.RuleFile(kStatement);
    QVERIFY(StartViewer(dir.path()));
    RuleItem* item = g_ruleRegistry.at(templateText);
    QTemporaryDir elsewhere;
    QVERIFY(cutShort ? CutShort(file, 60) : MakeUnreadable(file, elsewhere));
    QVERIFY(ApplyPattern(std::next(item->m_rule->variables.begin())->second, "alice").changed);
    item->SetModified();
    const QByteArray before = ReadFile(file);

    QString message;
    AnswerMessageBox(QMessageBox::Discard);
    AnswerMessageBox(QMessageBox::Ok, &message);
    Frame()->OnCommand(ID_FILE_SAVEALLRULES);
    QCOMPARE(message, "The rule file " + file + " could not be read. The rule stays marked as modified.");
    QCOMPARE(ItemPatterns(g_ruleRegistry.at(templateText)), (QStringList{"[42, 42]", "alice"}));
    QCOMPARE(g_modifiedRuleCount, 1);
    QCOMPARE(TreeTexts(), std::vector<std::string>{templateText});
    QCOMPARE(CQuorvaneTreeView::GetItemImage(TreeItem(templateText)), 2);
    QCOMPARE(ReadFile(file), before);
  }

  // An edit gives a rule the template of a file that a driver stored
  // meanwhile: Reload reads the file the question names. Its rule is shown
  // as the driver wrote it, the edited rule is back as read from its own
  // file, and no file changes. A file that cannot be read is named.
  void reloadReadsTheFileItNames_data() {
    QTest::addColumn<bool>("readable");
    QTest::newRow("readable") << true;
    QTest::newRow("unreadable") << false;
  }

  void reloadReadsTheFileItNames() {
    QFETCH(bool, readable);
    RulesDir dir;
    const std::string read = dir.Store(kStatement);
    const QString ownFile = dir.RuleFile(kStatement);
    QVERIFY(StartViewer(dir.path()));
    Tree()->setCurrentItem(TreeItem(read));
    RunRuleDialog(ID_EDIT_EDITRULE, "select * from users where id = 42");
    const std::string learnt = dir.Store("select * from users where id = 7");  // by a driver
    const QString learntFile = dir.RuleFile("select * from users where id = 7");
    QTemporaryDir elsewhere;
    if (!readable) QVERIFY(MakeUnreadable(learntFile, elsewhere));
    const QByteArray ownBefore = ReadFile(ownFile);
    const QByteArray learntBefore = ReadFile(learntFile);

    QString question;
    QString message;
    AnswerMessageBox(QMessageBox::Discard, &question);
    if (!readable) AnswerMessageBox(QMessageBox::Ok, &message);
    Frame()->OnCommand(ID_FILE_SAVEALLRULES);
    QVERIFY2(question.startsWith("The rules folder already holds the rule file " + learntFile + ","),
             qPrintable(question));
    QCOMPARE(ReadFile(ownFile), ownBefore);
    QCOMPARE(ReadFile(learntFile), learntBefore);
    if (!readable) {
      QCOMPARE(message, "The rule file " + learntFile + " could not be read. The rule stays marked as modified.");
      QCOMPARE(RegistryKeys(), std::vector<std::string>{learnt});
      QCOMPARE(ItemPatterns(g_ruleRegistry.at(learnt)), QStringList{"[42, 42]"});
      QCOMPARE(g_modifiedRuleCount, 1);
      return;
    }
    QCOMPARE(RegistryKeys(), (std::vector<std::string>{learnt, read}));  // byte order
    QCOMPARE(TreeTexts(), RegistryKeys());
    QCOMPARE(ItemPatterns(g_ruleRegistry.at(read)), (QStringList{"[42, 42]", "bob"}));
    QCOMPARE(ItemPatterns(g_ruleRegistry.at(learnt)), QStringList{"[7, 7]"});
    QCOMPARE(g_modifiedRuleCount, 0);

    // Both files are as the viewer now knows them: a change to each saves
    // without a question.
    for (const std::string& templateText : {read, learnt}) {
      RuleItem* item = g_ruleRegistry.at(templateText);
      QVERIFY(ApplyPattern(item->m_rule->variables.begin()->second, "[1, 99]").changed);
      item->SetModified();
    }
    Frame()->OnCommand(ID_FILE_SAVEALLRULES);
    QCOMPARE(g_modifiedRuleCount, 0);
    QCOMPARE(FilePatterns(ownFile, read).value(0), QString("[1, 99]"));
    QCOMPARE(FilePatterns(learntFile, learnt), QStringList{"[1, 99]"});
  }

  // An added rule, edited before its first save to the template of a file
  // that a driver stored meanwhile: Reload takes that file's rule in its
  // place.
  void reloadOfAnAddedRuleTakesTheFileItNames() {
    RulesDir dir;
    QVERIFY(StartViewer(dir.path()));
    AddRule(kStatement);
    RunRuleDialog(ID_EDIT_EDITRULE, "select * from users where id = 42");
    const std::string learnt = dir.Store("select * from users where id = 7");  // by a driver
    const QString learntFile = dir.RuleFile("select * from users where id = 7");

    QString question;
    AnswerMessageBox(QMessageBox::Discard, &question);
    Frame()->OnCommand(ID_FILE_SAVEALLRULES);
    QVERIFY2(question.startsWith("The rules folder already holds the rule file " + learntFile + ","),
             qPrintable(question));
    QCOMPARE(RegistryKeys(), std::vector<std::string>{learnt});
    QCOMPARE(TreeTexts(), RegistryKeys());
    QCOMPARE(ItemPatterns(g_ruleRegistry.at(learnt)), QStringList{"[7, 7]"});
    QCOMPARE(g_modifiedRuleCount, 0);
    QCOMPARE(dir.StoredTemplates(), std::vector<std::string>{learnt});
  }

  // Delete takes a rule out of its file only when the viewer read it from
  // there and the file is as it was read; else the file is left alone, or
  // the user is asked first.
  void deleteTouchesOnlyTheFileItRead_data() {
    QTest::addColumn<QString>("history");
    QTest::addColumn<int>("answer");  // at the question about the file; 0: no question
    QTest::addColumn<bool>("fileKept");
    QTest::addColumn<bool>("ruleKept");
    QTest::newRow("added, Save As cancelled") << "added, save as cancelled" << 0 << true << false;
    QTest::newRow("added, then the file appeared") << "added, file appeared" << 0 << true << false;
    QTest::newRow("read from its file") << "read" << 0 << false << false;
    QTest::newRow("changed since read: delete from file") << "read, file changed" << int(QMessageBox::Yes) << false
                                                          << false;
    QTest::newRow("changed since read: viewer only") << "read, file changed" << int(QMessageBox::No) << true << false;
    QTest::newRow("changed since read: cancel") << "read, file changed" << int(QMessageBox::Cancel) << true << true;
  }

  void deleteTouchesOnlyTheFileItRead() {
    QFETCH(QString, history);
    QFETCH(int, answer);
    QFETCH(bool, fileKept);
    QFETCH(bool, ruleKept);
    RulesDir dir;
    const QString file = dir.RuleFile(kStatement);
    const std::string templateText = TemplateOf(kStatement);
    if (history == "added, save as cancelled") {
      dir.Store(kStatement);  // learnt by a driver
      QVERIFY(StartViewer());
      AddRule(kStatement);
      PickFolder(dir.path());
      AnswerMessageBox(QMessageBox::Cancel);  // "already holds"
      Frame()->OnCommand(ID_FILE_SAVEALLRULES);
    } else if (history == "added, file appeared") {
      QVERIFY(StartViewer(dir.path()));
      AddRule(kStatement);
      dir.Store(kStatement);  // a driver learns the same statement
    } else {
      dir.Store(kStatement);
      QVERIFY(StartViewer(dir.path()));
      if (history == "read, file changed") WriteAsAnotherProgram(file, "[40, 50]");
    }
    QCOMPARE(RegistryKeys(), std::vector<std::string>{templateText});
    const QByteArray before = ReadFile(file);
    Tree()->setCurrentItem(TreeItem(templateText));

    AnswerMessageBox(QMessageBox::Ok);  // "Are you sure ..."
    QString question;
    QStringList buttons;
    if (answer != 0) AnswerAndListButtons(QMessageBox::StandardButton(answer), &question, &buttons);
    Frame()->OnCommand(ID_EDIT_DELETERULE);
    if (answer != 0) {
      QCOMPARE(question, "The rule file " + file + " was changed on disk after the viewer read it.\n\nRule: " +
                             QString::fromStdString(templateText) +
                             "\n\nDelete the rule from the file as well, or only from the viewer and leave the "
                             "file as it is?");
      QCOMPARE(buttons, (QStringList{"Cancel", "Delete from File", "Viewer Only"}));
    }
    QCOMPARE(ReadFile(file), fileKept ? before : QByteArray("(missing)"));
    QCOMPARE(RegistryKeys(), ruleKept ? std::vector<std::string>{templateText} : std::vector<std::string>{});
    QCOMPARE(TreeTexts(), RegistryKeys());
    QCOMPARE(Document()->m_currentItem, CQuorvaneTreeView::GetItemData(Tree()->currentItem()));
    QCOMPARE(g_modifiedRuleCount, 0);
  }

  // A rule read from its file, edited to another template, and a rule added
  // since with the template it had: deleting both, in either order, takes
  // the rule out of the file. The added one was never saved, so the file
  // still holds what the viewer read from it.
  void deletingEveryRuleFromAFileEmptiesIt_data() {
    QTest::addColumn<bool>("editedFirst");
    QTest::addColumn<bool>("fileChanged");
    QTest::newRow("edited first") << true << false;
    QTest::newRow("added first") << false << false;
    QTest::newRow("edited first, file changed on disk") << true << true;
  }

  void deletingEveryRuleFromAFileEmptiesIt() {
    QFETCH(bool, editedFirst);
    QFETCH(bool, fileChanged);
    RulesDir dir;
    const std::string read = dir.Store("SELECT a FROM t WHERE b = 1");
    const QString file = dir.RuleFile("SELECT a FROM t WHERE b = 1");
    QVERIFY(StartViewer(dir.path()));
    Tree()->setCurrentItem(TreeItem(read));
    RunRuleDialog(ID_EDIT_EDITRULE, "SELECT a FROM t WHERE b = 1 AND e = 2");
    const std::string edited = TemplateOf("SELECT a FROM t WHERE b = 1 AND e = 2");
    AddRule("SELECT a FROM t WHERE b = 99");
    QCOMPARE(RegistryKeys(), (std::vector<std::string>{read, edited}));
    if (fileChanged) WriteAsAnotherProgram(file, "[1, 5]");

    QStringList questions;
    for (const std::string& templateText : editedFirst ? std::vector{edited, read} : std::vector{read, edited}) {
      Tree()->setCurrentItem(TreeItem(templateText));
      QString question;
      AnswerMessageBox(QMessageBox::Ok, &question);  // "Are you sure ..."
      QString changed;
      // Only the rule read from the file asks about it.
      if (fileChanged && templateText == edited) AnswerMessageBox(QMessageBox::Yes, &changed);
      Frame()->OnCommand(ID_EDIT_DELETERULE);
      questions << question;
      if (!changed.isEmpty()) questions << changed.section("\n", 0, 0);
    }
    QStringList expected(2, "Are you sure you want to delete this rule?");
    if (fileChanged) expected.insert(1, "The rule file " + file + " was changed on disk after the viewer read it.");
    QCOMPARE(questions, expected);
    QVERIFY(g_ruleRegistry.empty());
    QCOMPARE(dir.StoredTemplates(), std::vector<std::string>{});
    QVERIFY(!QFile::exists(file));
  }

  // Cancel at the question of Save As leaves a new document as it was: no
  // folder, its title, the recent list; the next save asks for a folder.
  void cancelledSaveAsLeavesTheDocumentAsItWas_data() {
    QTest::addColumn<int>("command");
    QTest::newRow("Save All Rules") << int(ID_FILE_SAVEALLRULES);
    QTest::newRow("Save Selected Rule") << int(ID_FILE_SAVE);
  }

  void cancelledSaveAsLeavesTheDocumentAsItWas() {
    QFETCH(int, command);
    RulesDir dir;
    dir.Store(kStatement);
    const QByteArray before = ReadFile(dir.RuleFile(kStatement));
    QVERIFY(StartViewer());
    const QStringList recent = AfxGetApp()->GetRecentFiles();
    AddRule(kStatement);

    PickFolder(dir.path());
    AnswerMessageBox(QMessageBox::Cancel);
    Frame()->OnCommand(command);
    QCOMPARE(Document()->GetPathName(), QString());
    QCOMPARE(Document()->m_rulesDir, QString("[Empty]"));
    QCOMPARE(Tree()->GetRootItem()->text(0), QString("[Empty]"));
    QCOMPARE(Frame()->windowTitle(), QString("Untitled - Quorvane"));
    QCOMPARE(AfxGetApp()->GetRecentFiles(), recent);
    QCOMPARE(ReadFile(dir.RuleFile(kStatement)), before);
    QCOMPARE(g_modifiedRuleCount, 1);

    // Overwrite at the next Save As: now the folder is the document's.
    PickFolder(dir.path());
    AnswerMessageBox(QMessageBox::Save);
    Frame()->OnCommand(command);
    QCOMPARE(Document()->GetPathName(), dir.path());
    QCOMPARE(AfxGetApp()->GetRecentFiles().value(0), dir.path());
    QCOMPARE(FilePatterns(dir.RuleFile(kStatement), TemplateOf(kStatement)), (QStringList{"[42, 42]", "bob"}));
    QCOMPARE(g_modifiedRuleCount, 0);
  }

  // A rule file that could not be read when the folder was opened was never
  // read: a rule of its template added since does not replace it unasked.
  void fileUnreadableAtOpenCountsAsUnread() {
    RulesDir dir;
    dir.Store("SELECT other FROM z WHERE q = 9");
    const QString file = dir.RuleFile("SELECT other FROM z WHERE q = 9");
    QTemporaryDir elsewhere;
    QVERIFY(MakeUnreadable(file, elsewhere));
    const QByteArray before = ReadFile(file);
    QVERIFY(StartViewer(dir.path()));
    QVERIFY(g_ruleRegistry.empty());
    auto* item = new RuleItem(new SQLRule("SELECT other FROM z WHERE q = 5"));
    item->SetModified();
    Document()->UpdateAllViews(nullptr, HINT_REFRESH);

    QString question;
    AnswerMessageBox(QMessageBox::Cancel, &question);
    Frame()->OnCommand(ID_FILE_SAVEALLRULES);
    QVERIFY2(question.startsWith("The rules folder already holds the rule file " + file), qPrintable(question));
    QCOMPARE(ReadFile(file), before);
    QCOMPARE(g_modifiedRuleCount, 1);
  }

  // The rule's own file and stale copies of it under other names.
  // Whatever order the folder lists them in, the own file is shown and
  // changed, and the copies are left alone.
  void staleCopyUnderAnotherName() {
    RulesDir dir;
    const std::string templateText = dir.Store(kStatement);
    const QString file = dir.RuleFile(kStatement);
    const QStringList copies{"old3", "a", "copy", "zz", "backup"};
    for (const QString& copy : copies) QVERIFY(QFile::copy(file, QDir(dir.path()).filePath(copy)));
    WriteAsAnotherProgram(file, "[40, 50]");  // the driver widened the real one
    const QByteArray stale = ReadFile(QDir(dir.path()).filePath("old3"));

    QVERIFY(StartViewer(dir.path()));
    QCOMPARE(RegistryKeys(), std::vector<std::string>{templateText});
    RuleItem* item = g_ruleRegistry.at(templateText);
    QCOMPARE(ItemPatterns(item), (QStringList{"[40, 50]", "bob"}));

    QVERIFY(ApplyPattern(std::next(item->m_rule->variables.begin())->second, "alice").changed);
    item->SetModified();
    Frame()->OnCommand(ID_FILE_SAVEALLRULES);  // no question: the own file is as read
    QCOMPARE(FilePatterns(file, templateText), (QStringList{"[40, 50]", "alice"}));
    for (const QString& copy : copies) QCOMPARE(ReadFile(QDir(dir.path()).filePath(copy)), stale);

    Tree()->setCurrentItem(TreeItem(templateText));
    AnswerMessageBox(QMessageBox::Ok);
    Frame()->OnCommand(ID_EDIT_DELETERULE);
    QVERIFY(!QFile::exists(file));
    for (const QString& copy : copies) QCOMPARE(ReadFile(QDir(dir.path()).filePath(copy)), stale);
  }
};

QUORVANE_TEST_MAIN(DiskChangesTest)
#include "diskchanges_test.moc"

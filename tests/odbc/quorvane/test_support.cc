/*
 * Shared test helpers for the viewer. PrepareEnvironment points settings, home and runtime paths
 * at temporary folders and removes them when the process exits, so it must run before the
 * application object exists. RulesDir writes and reads rule files through the rules library,
 * FileLock holds a lock as another process would, and StartViewer, StopViewer and the accessors
 * reach the running application's frame, document, tree and rule registry. WhenModal and WhenPopup
 * poll with a timer owned by qApp and answer the window once it is visible, but only while the
 * test function and data row that registered them are still running.
 */
#include "tests/odbc/quorvane/test_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTimer>
#include <QTreeWidgetItem>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <memory>

#include "odbc/quorvane/mainfrm.h"
#include "odbc/quorvane/quorvanedoc.h"
#include "odbc/quorvane/quorvanetreeview.h"
#include "odbc/quorvane/resource.h"
#include "odbc/quorvane/ruleitem.h"
#include "rules/rules.h"

namespace quorvane_test {

namespace {

// The folders PrepareEnvironment made; removed when the test program ends.
char config[] = "/tmp/quorvane-config-XXXXXX";
// Each flag records whether this process made its folder, so that only a folder made here is ever
// removed.
char runtime[] = "/tmp/quorvane-runtime-XXXXXX";
bool madeConfig = false;
bool madeRuntime = false;

// Runs from atexit; the error_code overload reports failures without throwing while the process is
// ending.
void removeTestFolders() {
  std::error_code ignored;
  if (madeConfig) std::filesystem::remove_all(config, ignored);
  if (madeRuntime) std::filesystem::remove_all(runtime, ignored);
}

}  // namespace

void PrepareEnvironment() {
  // Settings (the recent list, the file dialog's) must not leak between runs
  // or into the user's home folder, from this process or the programs it
  // starts: the folder is their home folder too.
  madeConfig = mkdtemp(config) != nullptr;
  if (madeConfig) {
    setenv("XDG_CONFIG_HOME", config, 1);
    // HOME is moved too, so anything that resolves paths from the home folder also lands in the
    // temporary folder.
    setenv("HOME", config, 1);
    for (const char* name : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) unsetenv(name);
  }
  // An existing runtime folder is kept; a temporary one is made only when none is set.
  if (getenv("XDG_RUNTIME_DIR") == nullptr) {
    madeRuntime = mkdtemp(runtime) != nullptr;
    if (madeRuntime) setenv("XDG_RUNTIME_DIR", runtime, 1);
  }
  std::atexit(removeTestFolders);
}

void PrepareApplication(CQuorvaneApp& app) {
  app.setQuitOnLastWindowClosed(false);
  app.setAttribute(Qt::AA_DontUseNativeDialogs);
  // This key is the organisation name that the start-up test checks and under which the recent
  // list is saved.
  app.SetRegistryKey("Local AppWizard-Generated Applications");
  app.LoadStdProfileSettings(kRecentFileCount);
}

// The folder and everything written into it are deleted when the RulesDir is destroyed.
RulesDir::RulesDir() { m_dir.setAutoRemove(true); }

// Encodes the path in the local 8-bit file-name encoding for the rules library's C-string
// interface.
QByteArray RulesDir::nativePath() const { return QFile::encodeName(m_dir.path()); }

std::string RulesDir::Store(const std::string& statement) const {
  SQLRule rule(statement);
  // qFatal ends the whole test program, so no test runs on a folder that is only partly written.
  if (!storeRule(nativePath().constData(), &rule)) qFatal("cannot store a fixture rule");
  return rule.templateText;
}

void RulesDir::WriteForeignFile(const QString& name, const QByteArray& content) const {
  QFile file(QDir(path()).filePath(name));
  // A short write counts as a failure, just as a failed open does.
  if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) qFatal("cannot write a fixture file");
}

std::vector<std::string> RulesDir::StoredTemplates() const {
  std::vector<std::string> templates;
  const QDir dir(path());
  // Every regular file is tried; files that loadRuleFile refuses (null) are skipped, and each list
  // it returns is freed after reading.
  for (const QString& name : dir.entryList(QDir::Files)) {
    RuleList* list = loadRuleFile(QFile::encodeName(dir.filePath(name)).constData());
    if (list == nullptr) continue;
    for (const SQLRule* rule : *list) templates.push_back(rule->templateText);
    freeRuleList(list);
  }
  // Sorted so that results do not depend on the order in which the file system lists the
  // directory.
  std::sort(templates.begin(), templates.end());
  return templates;
}

QString RulesDir::RuleFile(const std::string& statement) const {
  SQLRule rule(statement);
  // A rule's file name is its id.
  return QDir(path()).filePath(QString::fromStdString(rule.id));
}

std::string TemplateOf(const std::string& statement) { return SQLRule(statement).templateText; }

// flock locks belong to an open file description, so this separate descriptor conflicts with the
// viewer's own even within the same process. LOCK_NB makes a held lock fail at once; the
// descriptor is then closed and locked() reports false.
FileLock::FileLock(const QString& path) : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY)) {
  if (m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(m_fd);
    m_fd = -1;
  }
}

FileLock::~FileLock() {
  // Nothing is held when the open or the lock failed.
  if (m_fd < 0) return;
  ::flock(m_fd, LOCK_UN);
  ::close(m_fd);
}

CMainFrame* StartViewer(const QString& folder) {
  CQuorvaneApp* app = AfxGetApp();
  // Returns null when start-up fails; otherwise the frame is shown and returned.
  if (!app->ProcessShellCommand(folder)) return nullptr;
  app->m_pMainWnd->show();
  return app->m_pMainWnd;
}

void StopViewer() {
  CQuorvaneApp* app = AfxGetApp();
  app->m_pMainWnd = nullptr;
  app->m_pFrame.reset();
  app->m_pDocument.reset();
  RuleItem::DeleteAll();
}

CMainFrame* Frame() { return AfxGetMainWnd(); }

CQuorvaneDoc* Document() { return AfxGetApp()->m_pDocument.get(); }

CQuorvaneTreeView* Tree() { return Frame()->m_treeView; }

// Searches only the root's direct children; children without rule data are skipped, and the result
// is null when there is no root or no match.
QTreeWidgetItem* TreeItem(const std::string& templateText) {
  QTreeWidgetItem* root = Tree()->GetRootItem();
  for (int i = 0; root != nullptr && i < root->childCount(); ++i) {
    const RuleItem* item = CQuorvaneTreeView::GetItemData(root->child(i));
    if (item != nullptr && item->m_rule->templateText == templateText) return root->child(i);
  }
  return nullptr;
}

std::vector<std::string> TreeTexts() {
  std::vector<std::string> texts;
  QTreeWidgetItem* root = Tree()->GetRootItem();
  for (int i = 0; root != nullptr && i < root->childCount(); ++i) texts.push_back(root->child(i)->text(0).toStdString());
  return texts;
}

std::vector<std::string> RegistryKeys() {
  std::vector<std::string> keys;
  for (const auto& entry : g_ruleRegistry) keys.push_back(entry.first);
  return keys;
}

namespace {

// The test function running now, with its data row: "" between tests.
QByteArray CurrentTest() {
  const char* function = QTest::currentTestFunction();
  const char* row = QTest::currentDataTag();
  // Null parts become empty, so the key is "function/row" and matches only within the same
  // function and data row.
  return QByteArray(function != nullptr ? function : "") + '/' + (row != nullptr ? row : "");
}

// Polls every 10 ms, for up to 10 s, for the window that `find` returns.
// An answer still waiting when its test has ended is dropped: it would
// answer another test's window, through pointers into the ended test.
void WhenShown(std::function<QWidget*()> find, std::function<void(QWidget*)> answer) {
  // Parented to qApp, so the timer outlives the caller's scope; each path that stops it also
  // schedules its deletion.
  auto* timer = new QTimer(qApp);
  // The lambda is not mutable, so its captures are const; the shared counter lets successive
  // timeouts count attempts.
  auto attempts = std::make_shared<int>(0);
  const QByteArray test = CurrentTest();
  QObject::connect(timer, &QTimer::timeout, timer, [timer, find, answer, attempts, test] {
    if (CurrentTest() != test) {
      timer->stop();
      timer->deleteLater();
      qWarning("an answer for a window that %s expected was dropped at its end", test.constData());
      return;
    }
    QWidget* window = find();
    const bool shown = window != nullptr && window->isVisible();
    // 1000 attempts at 10 ms each make the 10 s limit; a window that is found but hidden keeps the
    // wait going.
    if (!shown && ++*attempts <= 1000) return;
    // Stopped before `answer` runs, so an event loop started by the answer cannot fire this timer
    // again.
    timer->stop();
    timer->deleteLater();
    if (shown) {
      answer(window);
    } else {
      qWarning("the expected window did not appear");
    }
  });
  timer->start(10);
}

}  // namespace

void WhenModal(std::function<void(QWidget*)> answer) { WhenShown(&QApplication::activeModalWidget, answer); }

void WhenPopup(std::function<void(QWidget*)> answer) { WhenShown(&QApplication::activePopupWidget, answer); }

void PickFolder(const QString& folder) {
  WhenModal([folder](QWidget* modal) {
    // A modal of another kind is closed, so the test does not hang on it.
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (dialog == nullptr) {
      qWarning("the modal dialog is no folder dialog");
      modal->close();
      return;
    }
    dialog->setDirectory(folder);
    static_cast<QDialog*>(dialog)->accept();
  });
}

void AnswerMessageBox(QMessageBox::StandardButton button, QString* text) {
  WhenModal([button, text](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr) {
      qWarning("the modal dialog is no message box");
      modal->close();
      return;
    }
    // Read before the click, which closes the box.
    if (text != nullptr) *text = box->text();
    if (QAbstractButton* shown = box->button(button)) {
      shown->click();
    } else {
      qWarning("the message box has no such button: %s", qPrintable(box->text()));
      // Closing with Cancel lets the call that opened the box return.
      box->done(QMessageBox::Cancel);
    }
  });
}

}  // namespace quorvane_test

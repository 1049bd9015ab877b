// What the viewer's tests share: a test main that runs inside the viewer's
// own application object, rules directories written by the rules library,
// and a way to answer modal dialogs.
#ifndef KESTRUNE_TESTS_ODBC_QUORVANE_TEST_SUPPORT_H_
#define KESTRUNE_TESTS_ODBC_QUORVANE_TEST_SUPPORT_H_

#include <QMessageBox>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <string>
#include <vector>

#include "odbc/quorvane/quorvane.h"

class CMainFrame;
class CQuorvaneDoc;
class CQuorvaneTreeView;
class QTreeWidgetItem;

namespace quorvane_test {

// Points settings, the home folder and runtime files at fresh temporary
// folders; call before the application object exists.
void PrepareEnvironment();

// Runs `TestClass` in a CQuorvaneApp with the settings key and recent list
// set up as at start-up, and non-native dialogs so that tests can drive them.
#define QUORVANE_TEST_MAIN(TestClass)                  \
  int main(int argc, char** argv) {                    \
    quorvane_test::PrepareEnvironment();               \
    CQuorvaneApp app(argc, argv);                      \
    quorvane_test::PrepareApplication(app);            \
    TestClass test;                                    \
    return QTest::qExec(&test, argc, argv);            \
  }

void PrepareApplication(CQuorvaneApp& app);

// A temporary rules directory filled through the rules library.
class RulesDir {
 public:
  RulesDir();
  QString path() const { return m_dir.path(); }
  QByteArray nativePath() const;
  // Stores the rule of `statement` and returns its template.
  std::string Store(const std::string& statement) const;
  // Writes a file that is no rule file.
  void WriteForeignFile(const QString& name, const QByteArray& content) const;
  // The templates of every rule in the folder's files, read back with the
  // rules library, sorted.
  std::vector<std::string> StoredTemplates() const;
  // The rule file of `statement`'s template.
  QString RuleFile(const std::string& statement) const;

 private:
  QTemporaryDir m_dir;
};

// The template the normaliser makes of `statement`.
std::string TemplateOf(const std::string& statement);

// Holds an exclusive flock on a file through a descriptor of its own, as
// another process would, until destroyed.
class FileLock {
 public:
  explicit FileLock(const QString& path);
  ~FileLock();
  bool locked() const { return m_fd >= 0; }

 private:
  int m_fd;
};

// Starts the viewer as the command line would, with `folder` or a new
// document, and shows the frame.
CMainFrame* StartViewer(const QString& folder = QString());
// Closes the viewer without questions and deletes every rule item.
void StopViewer();

CMainFrame* Frame();
CQuorvaneDoc* Document();
CQuorvaneTreeView* Tree();
// The tree's child item of the rule item whose template is `templateText`,
// or null.
QTreeWidgetItem* TreeItem(const std::string& templateText);
// The texts of the root's children, in tree order.
std::vector<std::string> TreeTexts();
// The registry's keys, in order.
std::vector<std::string> RegistryKeys();

// Runs `answer` on the next modal dialog as soon as it is shown; checks
// every 10 ms for up to 10 s, and only while the test function (and data
// row) that asked is running. Use before the call that opens the dialog.
void WhenModal(std::function<void(QWidget*)> answer);
// Runs `answer` on the next pop-up menu as soon as it is shown.
void WhenPopup(std::function<void(QWidget*)> answer);
// Picks `folder` in the next folder dialog.
void PickFolder(const QString& folder);
// Answers the next message box with `button`, recording its text; a box
// without that button is closed with a warning.
void AnswerMessageBox(QMessageBox::StandardButton button, QString* text = nullptr);

}  // namespace quorvane_test

#endif  // KESTRUNE_TESTS_ODBC_QUORVANE_TEST_SUPPORT_H_

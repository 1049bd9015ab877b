// The main frame: menu, accelerators, toolbar, the remembered status text,
// command routing and enabling, the recent directories, About, Help Topics,
// the keyboard split, and the save prompt at exit.
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QToolBar>
#include <QUrl>
#include <set>

#include "odbc/quorvane/mainfrm.h"
#include "odbc/quorvane/quorvanedoc.h"
#include "odbc/quorvane/quorvaneeditview.h"
#include "odbc/quorvane/quorvanelistview.h"
#include "odbc/quorvane/quorvanetreeview.h"
#include "odbc/quorvane/resource.h"
#include "odbc/quorvane/ruleitem.h"
#include "tests/odbc/quorvane/test_support.h"

using namespace quorvane_test;

// Receives the URLs the program asks the desktop to open.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  // Every URL handed to openUrl, in order; the help test expects exactly one local file URL here.
  QList<QUrl> urls;

 public slots:
  // Must stay a slot: QDesktopServices::setUrlHandler calls it by name for each URL of the
  // registered scheme, instead of starting an application.
  void openUrl(const QUrl& url) { urls << url; }
};

namespace {

// While it lives, no web browser can be found: no program on the PATH and
// no browser named by the environment.
class NoWebBrowser {
 public:
  // Saves the three variables before replacing them; PATH becomes the empty temporary directory,
  // so no program can be found by name.
  NoWebBrowser() : m_path(qgetenv("PATH")), m_browser(qgetenv("BROWSER")), m_default(qgetenv("DEFAULT_BROWSER")) {
    qputenv("PATH", QFile::encodeName(m_empty.path()));
    qunsetenv("BROWSER");
    qunsetenv("DEFAULT_BROWSER");
  }
  // qgetenv cannot tell an unset variable from an empty one, so a browser variable that was empty
  // before stays unset afterwards.
  ~NoWebBrowser() {
    qputenv("PATH", m_path);
    if (!m_browser.isEmpty()) qputenv("BROWSER", m_browser);
    if (!m_default.isEmpty()) qputenv("DEFAULT_BROWSER", m_default);
  }

 private:
  // Declared first, so the directory exists before the constructor puts it on PATH and is removed
  // only after the destructor has restored PATH.
  QTemporaryDir m_empty;
  QByteArray m_path;
  QByteArray m_browser;
  QByteArray m_default;
};

// While it lives, the desktop's opener is a script that notes the address
// it was given and exits with `status`, as xdg-open does (3) when it finds
// no browser; nothing else is on the PATH and no browser is named. The note
// appears whole: it is written aside and renamed.
class FakeOpener {
 public:
  // In the script %1 becomes the note's path and %2 the exit status; the first argument it
  // receives is the address to open.
  explicit FakeOpener(int status) : m_path(qgetenv("PATH")), m_browser(qgetenv("BROWSER")) {
    QFile script(program());
    if (!script.open(QIODevice::WriteOnly) ||
        script.write(QString("#!/bin/sh\necho \"$1\" > '%1.part'\n/bin/mv '%1.part' '%1'\nexit %2\n")
                         .arg(noted())
                         .arg(status)
                         .toUtf8()) < 0) {
      // A test without its opener would check nothing meaningful, so the run stops here.
      qFatal("cannot write the opener");
    }
    script.close();
    // Owner-only read, write and execute: enough for the shell to run it.
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // PATH then holds only this directory, so a lookup of xdg-open finds the script and nothing
    // else.
    qputenv("PATH", QFile::encodeName(m_dir.path()));
    qunsetenv("BROWSER");
  }
  ~FakeOpener() {
    qputenv("PATH", m_path);
    if (!m_browser.isEmpty()) qputenv("BROWSER", m_browser);
  }
  QString program() const { return m_dir.filePath("xdg-open"); }
  QString noted() const { return m_dir.filePath("noted"); }

 private:
  // Declared first for the same reason as in NoWebBrowser: the constructor body writes into it and
  // puts it on PATH.
  QTemporaryDir m_dir;
  QByteArray m_path;
  QByteArray m_browser;
};

const char kSelect[] = "select * from users where id = 42";

// Hidden actions are skipped so the list matches what the menu shows; each separator appears as
// "-".
QStringList MenuTexts(QMenu* menu) {
  QStringList texts;
  for (QAction* action : menu->actions()) {
    if (action->isVisible()) texts << (action->isSeparator() ? QString("-") : action->text());
  }
  return texts;
}

// Index in menu bar order: 0 File, 1 Edit, 2 View, 3 Help.
QMenu* Popup(int index) { return Frame()->menuBar()->actions().at(index)->menu(); }

}  // namespace

// Each slot starts its own viewer, often on a fresh RulesDir, and cleanup stops it, so no document
// or window state passes between slots.
class MainFrameTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { StopViewer(); }

  void startsWithAnEmptyDocument() {
    QVERIFY(StartViewer());
    QCOMPARE(Frame()->windowTitle(), QString("Untitled - Quorvane"));
    QCOMPARE(Tree()->GetRootItem()->text(0), QString("[Empty]"));
    QCOMPARE(Frame()->GetMessageText(), QString("Ready"));
    QCOMPARE(Frame()->GetActiveView(), static_cast<CQuorvaneView*>(Tree()));
    // The tree sits above a second splitter that holds the rule text view and the variable list
    // side by side.
    QCOMPARE(Frame()->m_mainSplitter->orientation(), Qt::Vertical);
    QCOMPARE(Frame()->m_mainSplitter->widget(0), static_cast<QWidget*>(Tree()));
    QCOMPARE(Frame()->m_lowerSplitter->widget(0), static_cast<QWidget*>(Frame()->m_editView));
    QCOMPARE(Frame()->m_lowerSplitter->widget(1), static_cast<QWidget*>(Frame()->m_listView));
  }

  void menuAndToolbarItems() {
    QVERIFY(StartViewer());
    QStringList popups;
    for (QAction* action : Frame()->menuBar()->actions()) popups << action->text();
    QCOMPARE(popups, (QStringList{"&File", "&Edit", "&View", "&Help"}));
    QCOMPARE(MenuTexts(Popup(0)), (QStringList{"&Open Rules Dir\tCtrl+O", "&Save Selected Rule\tCtrl+S",
                                               "Save All Rules\tCtrl+X", "-", "Export to HTML", "-",
                                               "Recent File", "-", "E&xit"}));
    QCOMPARE(MenuTexts(Popup(1)),
             (QStringList{"&Add Rule\tCtrl+A", "&Edit Rule\tCtrl+E", "&Delete Rule\tCtrl+D"}));
    QCOMPARE(MenuTexts(Popup(2)), (QStringList{"&Toolbar", "&Status Bar", "S&plit"}));
    QCOMPARE(MenuTexts(Popup(3)), (QStringList{"Help Topics", "&About Quorvane..."}));
    // The recent list is still empty: its place stands greyed.
    QVERIFY(!Popup(0)->actions().at(6)->isEnabled());

    QList<int> buttons;
    // Separators are recorded as 0, buttons by the command id kept in their data.
    for (QAction* action : Frame()->m_toolBar->actions()) buttons << (action->isSeparator() ? 0 : action->data().toInt());
    QCOMPARE(buttons, (QList<int>{ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_SAVE, 0, ID_EDIT_CUT, ID_EDIT_COPY,
                                  ID_EDIT_PASTE, 0, ID_APP_ABOUT}));
    QCOMPARE(Frame()->GetCommandAction(ID_FILE_OPEN)->toolTip(), QString("Open"));
  }

  void onlyTheAcceleratorTableIsBound() {
    QVERIFY(StartViewer());
    std::set<QString> keys;
    for (QShortcut* shortcut : Frame()->findChildren<QShortcut*>()) keys.insert(shortcut->key().toString());
    const std::set<QString> expected = {"Ctrl+N", "Ctrl+O", "Ctrl+S", "Ctrl+Z", "Alt+Backspace", "Ctrl+X", "Shift+Del",
                                        "Ctrl+C", "Ctrl+Ins", "Ctrl+V", "Shift+Ins", "F6", "Shift+F6"};
    QCOMPARE(keys, expected);
    // Actions carry no shortcut of their own; Qt treats a key bound both to an action and to a
    // QShortcut as ambiguous and fires neither.
    for (QAction* action : Frame()->findChildren<QAction*>()) QVERIFY(action->shortcut().isEmpty());
  }

  void keysGoThroughTheRoute() {
    RulesDir dir;
    const std::string select = dir.Store(kSelect);
    QVERIFY(StartViewer(dir.path()));
    Frame()->activateWindow();
    // Window shortcuts fire only in the active window, so the key clicks below need it.
    QVERIFY(QTest::qWaitForWindowActive(Frame()));
    Tree()->setCurrentItem(TreeItem(select));
    // Replacing the selected rule leaves one modified rule; the refresh hint goes to every view,
    // and the tree item is then found by its new text.
    Document()->m_currentItem->Replace(new SQLRule("select * from users where name = 'x'"));
    Document()->UpdateAllViews(nullptr, HINT_REFRESH);

    // Ctrl+X is Cut, which the tree does not handle: nothing is saved.
    QTest::keyClick(Frame(), Qt::Key_X, Qt::ControlModifier);
    // Still one modified rule, and the store holds only the original template.
    QCOMPARE(g_modifiedRuleCount, 1);
    QCOMPARE(dir.StoredTemplates(), std::vector<std::string>{select});

    // Ctrl+S saves the selected rule.
    Tree()->setCurrentItem(TreeItem("select * from users where name = 'a'"));
    QTest::keyClick(Frame(), Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(g_modifiedRuleCount, 0);
    // Saving leaves the new template as the only one stored and no modified rule.
    QCOMPARE(dir.StoredTemplates(), std::vector<std::string>{"select * from users where name = 'a'"});

    // F6 moves to the next pane.
    QTest::keyClick(Frame(), Qt::Key_F6);
    // F6 goes from the tree to the rule text view; Shift+F6 goes back.
    QCOMPARE(Frame()->GetActiveView(), static_cast<CQuorvaneView*>(Frame()->m_editView));
    QTest::keyClick(Frame(), Qt::Key_F6, Qt::ShiftModifier);
    QCOMPARE(Frame()->GetActiveView(), static_cast<CQuorvaneView*>(Tree()));
  }

  void enablingFollowsTheActiveView() {
    RulesDir dir;
    const std::string select = dir.Store(kSelect);
    QVERIFY(StartViewer(dir.path()));
    Tree()->setCurrentItem(TreeItem(select));
    const int ruleCommands[] = {ID_EDIT_ADDRULE, ID_EDIT_EDITRULE, ID_EDIT_DELETERULE, ID_FILE_EXPORTHTML};
    // With the tree active, all four rule commands have a handler.
    for (int id : ruleCommands) QVERIFY(Frame()->GetCommandAction(id)->isEnabled());

    // A click makes the variable list active: the rule commands find no
    // handler, Save reaches the document.
    QTest::mouseClick(Frame()->m_listView->viewport(), Qt::LeftButton);
    QCOMPARE(Frame()->GetActiveView(), static_cast<CQuorvaneView*>(Frame()->m_listView));
    for (int id : ruleCommands) QVERIFY(!Frame()->GetCommandAction(id)->isEnabled());
    for (int id : {ID_FILE_SAVE, ID_FILE_SAVEALLRULES, ID_FILE_OPEN, ID_APP_ABOUT}) {
      QVERIFY(Frame()->GetCommandAction(id)->isEnabled());
    }
    // The list handles none of the clipboard commands.
    for (int id : {ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE}) QVERIFY(!Frame()->GetCommandAction(id)->isEnabled());

    // The rule text view offers Copy of a selection, and nothing that would
    // change its text.
    QTest::mouseClick(Frame()->m_editView->viewport(), Qt::LeftButton);
    Frame()->m_editView->setPlainText("select 0");
    Frame()->m_editView->selectAll();
    QVERIFY(Frame()->GetCommandAction(ID_EDIT_COPY)->isEnabled());
    QVERIFY(!Frame()->GetCommandAction(ID_EDIT_CUT)->isEnabled());
    QVERIFY(!Frame()->GetCommandAction(ID_EDIT_PASTE)->isEnabled());
  }

  void statusTextIsRemembered() {
    QVERIFY(StartViewer());
    // The text is built printf style, so it is remembered as "Total: 3".
    Frame()->SetStatusText("Total: %d", 3);
    QStatusTipEvent prompt("Open an existing document");
    QApplication::sendEvent(Frame(), &prompt);
    QCOMPARE(Frame()->GetMessageText(), QString("Open an existing document"));
    // An empty status tip restores the remembered text rather than clearing the bar.
    QStatusTipEvent idle{QString()};
    QApplication::sendEvent(Frame(), &idle);
    QCOMPARE(Frame()->GetMessageText(), QString("Total: 3"));

    // A menu item's prompt shows while it is tracked, the text comes back
    // when the menu closes.
    QMenu* file = Popup(0);
    file->popup(Frame()->mapToGlobal(QPoint(10, 10)));
    file->setActiveAction(Frame()->GetCommandAction(ID_FILE_OPEN));
    QCOMPARE(Frame()->GetMessageText(), QString("Open an existing document"));
    file->hide();
    QCOMPARE(Frame()->GetMessageText(), QString("Total: 3"));

    // Each call returns the id shown before it: showing ID_FILE_NEW's prompt returns the idle id,
    // and going back to idle returns ID_FILE_NEW and restores "Total: 3".
    QCOMPARE(Frame()->OnSetMessageString(ID_FILE_NEW, nullptr), AFX_IDS_IDLEMESSAGE);
    QCOMPARE(Frame()->GetMessageText(), QString("Create a new document"));
    QCOMPARE(Frame()->OnSetMessageString(AFX_IDS_IDLEMESSAGE, nullptr), int(ID_FILE_NEW));
    QCOMPARE(Frame()->GetMessageText(), QString("Total: 3"));
  }

  void statusTextIsCutAt255() {
    QVERIFY(StartViewer());
    // 300 characters in, 255 kept, both in the stored text and on the bar.
    Frame()->SetStatusText("%s", std::string(300, 'x').c_str());
    QCOMPARE(Frame()->m_statusText, QString(255, 'x'));
    QCOMPARE(Frame()->GetMessageText(), QString(255, 'x'));
  }

  void recentDirectories() {
    RulesDir first;
    RulesDir second;
    RulesDir third;
    const std::string select = first.Store(kSelect);
    QVERIFY(StartViewer(first.path()));
    QVERIFY(AfxGetApp()->OpenDocumentFile(second.path()));
    QVERIFY(AfxGetApp()->OpenDocumentFile(third.path()));
    QSettings settings;
    // The newest directory comes first: after opening first, second, third, File1 is third and
    // File3 is first.
    QCOMPARE(settings.value("Recent File List/File1").toString(), third.path());
    QCOMPARE(settings.value("Recent File List/File2").toString(), second.path());
    QCOMPARE(settings.value("Recent File List/File3").toString(), first.path());
    QStringList texts = MenuTexts(Popup(0));
    QCOMPARE(texts.mid(6, 3), (QStringList{"&1 " + third.path(), "&2 " + second.path(), "&3 " + first.path()}));

    // The third entry is the first directory; reopening it moves it to the front, so the list
    // becomes first, third, second.
    Frame()->GetCommandAction(ID_FILE_MRU_FILE1 + 2)->trigger();
    QCOMPARE(Document()->m_rulesDir, first.path());
    QCOMPARE(RegistryKeys(), std::vector<std::string>{select});
    QCOMPARE(AfxGetApp()->GetRecentFiles().value(0), first.path());

    // A directory that is gone leaves the list.
    const QString gone = second.path();
    QVERIFY(QDir(gone).removeRecursively());
    AnswerMessageBox(QMessageBox::Ok);
    // The third entry is now the removed directory; the message box is answered, the entry leaves
    // the list, and the open document stays on first.
    Frame()->GetCommandAction(ID_FILE_MRU_FILE1 + 2)->trigger();
    QVERIFY(!AfxGetApp()->GetRecentFiles().contains(gone));
    QCOMPARE(Document()->m_rulesDir, first.path());
    for (int i = 1; i <= kRecentFileCount; ++i) {
      QVERIFY(settings.value(QString("Recent File List/File%1").arg(i)).toString() != gone);
    }
  }

  void aboutBox() {
    QVERIFY(StartViewer());
    QString caption;
    QStringList labels;
    // Runs while the dialog is up, so the caption and labels are read before the OK click closes
    // it.
    WhenModal([&](QWidget* modal) {
      caption = modal->windowTitle();
      for (QLabel* label : modal->findChildren<QLabel*>()) labels << label->text();
      modal->findChild<QPushButton*>("IDOK")->click();
    });
    Frame()->OnCommand(ID_APP_ABOUT);
    QCOMPARE(caption, QString("About Quorvane"));
    QVERIFY(labels.contains("Quorvane Version 1.0"));
  }

  void helpTopicsOpensTheHelpPage() {
    QVERIFY(StartViewer());
    UrlCatcher catcher;
    // File URLs now reach catcher instead of any real program.
    QDesktopServices::setUrlHandler("file", &catcher, "openUrl");
    const QDir programDir(QCoreApplication::applicationDirPath());
    const QString page = programDir.filePath("help/index.html");
    // Removes a page left by an earlier run, so the first case finds none.
    QFile::remove(page);

    // No page: a message says so and where it was looked for.
    QString missing;
    AnswerMessageBox(QMessageBox::Ok, &missing);
    Frame()->OnCommand(ID_HELP_TOPICS);
    // Both places searched: help/index.html beside the program, then
    // ../share/quorvane/help/index.html from the program's folder, cleaned of the "..".
    QCOMPARE(missing, "The help page was not found. It was looked for at:\n" + page + "\n" +
                          QDir::cleanPath(programDir.absoluteFilePath("../share/quorvane/help/index.html")));
    QVERIFY(catcher.urls.isEmpty());

    QVERIFY(programDir.mkpath("help"));
    QVERIFY(QFile::copy(QString(QUORVANE_BINARY_DIR) + "/help/index.html", page));
    {
      NoWebBrowser none;  // without an opener the desktop services open it
      Frame()->OnCommand(ID_HELP_TOPICS);
    }
    QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(page)});
    // With the handler gone, the later cases go through the real opening path.
    QDesktopServices::unsetUrlHandler("file");
    QFile::remove(page);

    // With no web browser to start, a message says where the page is.
    {
      QVERIFY(QFile::copy(QString(QUORVANE_BINARY_DIR) + "/help/index.html", page));
      NoWebBrowser none;
      QString message;
      AnswerMessageBox(QMessageBox::Ok, &message);
      Frame()->OnCommand(ID_HELP_TOPICS);
      QCOMPARE(message, "No web browser could be started to show the help. The help page is " + page + ".");
      QFile::remove(page);
    }

    // The desktop's opener gets the page; when it fails, as xdg-open does
    // without a browser, a message names its exit status and the page.
    for (const int status : {0, 3}) {
      QVERIFY(QFile::copy(QString(QUORVANE_BINARY_DIR) + "/help/index.html", page));
      FakeOpener opener(status);
      QString message;
      if (status != 0) AnswerMessageBox(QMessageBox::Ok, &message);
      Frame()->OnCommand(ID_HELP_TOPICS);
      // The script runs as a separate process, so the note is polled for until it appears.
      QTRY_VERIFY(QFile::exists(opener.noted()));
      QFile noted(opener.noted());
      QVERIFY(noted.open(QIODevice::ReadOnly));
      // trimmed drops the newline added by echo; the script must have received the page's encoded
      // file URL.
      QCOMPARE(noted.readAll().trimmed(), QUrl::fromLocalFile(page).toEncoded());
      if (status != 0) {
        QTRY_COMPARE(message, "No web browser showed the help: " + opener.program() +
                                  " exited with status 3. The help page is " + page + ".");
      } else {
        QTest::qWait(300);  // time for a message that must not come
        QVERIFY(QApplication::activeModalWidget() == nullptr);
      }
      QFile::remove(page);
    }

    // The page beside the program in the build tree names every data
    // source key of the driver.
    QFile built(QString(QUORVANE_BINARY_DIR) + "/help/index.html");
    QVERIFY(built.open(QIODevice::ReadOnly));
    const QByteArray html = built.readAll();
    for (const char* key : {"url", "mode", "rules_dir", "log", "exec", "smtp", "mail_from", "mail_to", "blacklist_file",
                            "whitelist_file", "threaded_delivery", "check_sqlvariable", "alert_err_to_log_only",
                            "err_mode", "case_sensitive", "handle_all_err", "handle_sql_success_with_info"}) {
      // QVERIFY2 names the missing key in the failure message.
      QVERIFY2(html.contains("<code>" + QByteArray(key) + "</code>"), key);
    }
  }

  void keyboardSplit() {
    QVERIFY(StartViewer());
    QSplitter* splitter = Frame()->m_mainSplitter;
    const QList<int> before = splitter->sizes();
    Frame()->OnCommand(ID_WINDOW_SPLIT);
    QTest::keyClick(Frame(), Qt::Key_Down);
    QTest::keyClick(Frame(), Qt::Key_Down);
    // Two Down presses moved the bar 16 pixels, 8 per press; Escape then restores the sizes from
    // before the command.
    QCOMPARE(splitter->sizes().at(0), before.at(0) + 16);
    QTest::keyClick(Frame(), Qt::Key_Escape);
    QCOMPARE(splitter->sizes(), before);

    // With a lower pane active the bar between the lower panes moves.
    Frame()->OnCommand(ID_NEXT_PANE);
    QSplitter* lower = Frame()->m_lowerSplitter;
    const QList<int> lowerBefore = lower->sizes();
    Frame()->OnCommand(ID_WINDOW_SPLIT);
    QTest::keyClick(Frame(), Qt::Key_Left);
    QTest::keyClick(Frame(), Qt::Key_Return);
    // One Left moved the bar 8 pixels, and Return kept the new position and ended the keyboard
    // split.
    QCOMPARE(lower->sizes().at(0), lowerBefore.at(0) - 8);
    QTest::keyClick(Frame(), Qt::Key_Left);  // no longer moves the bar
    QCOMPARE(lower->sizes().at(0), lowerBefore.at(0) - 8);
  }

  void toolbarAndStatusBarToggle() {
    QVERIFY(StartViewer());
    QAction* toolbar = Frame()->GetCommandAction(ID_VIEW_TOOLBAR);
    QVERIFY(toolbar->isChecked());
    Frame()->OnCommand(ID_VIEW_TOOLBAR);
    QVERIFY(Frame()->m_toolBar->isHidden());
    QVERIFY(!toolbar->isChecked());
    // The toolbar item's action reaches the same command as OnCommand and flips both visibility
    // and check mark.
    toolbar->trigger();
    QVERIFY(!Frame()->m_toolBar->isHidden());
    QVERIFY(toolbar->isChecked());
    Frame()->OnCommand(ID_VIEW_STATUS_BAR);
    QVERIFY(Frame()->m_statusBar->isHidden());
    QVERIFY(!Frame()->GetCommandAction(ID_VIEW_STATUS_BAR)->isChecked());
  }

  void exitAsksToSaveChanges() {
    RulesDir dir;
    dir.Store(kSelect);
    QVERIFY(StartViewer(dir.path()));
    (new RuleItem(new SQLRule("update t set a = 1")))->SetModified();

    QString prompt;
    AnswerMessageBox(QMessageBox::Cancel, &prompt);
    Frame()->OnCommand(ID_APP_EXIT);
    // The prompt names only the last component of the rules directory; Cancel keeps the frame
    // open.
    QCOMPARE(prompt, "Save changes to " + QFileInfo(dir.path()).fileName() + "?");
    QVERIFY(Frame()->isVisible());

    AnswerMessageBox(QMessageBox::No);
    Frame()->OnCommand(ID_APP_EXIT);
    QVERIFY(!Frame()->isVisible());
    // No closes without saving: the store still holds only the original rule.
    QCOMPARE(dir.StoredTemplates(), std::vector<std::string>{TemplateOf(kSelect)});
  }
};

QUORVANE_TEST_MAIN(MainFrameTest)
#include "mainfrm_test.moc"

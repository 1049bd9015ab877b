// The data source dialog as a real window on the offscreen platform, reading
// and writing data sources of a temporary odbc.ini through the installer.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dialog_support.h"
#include "odbc/setup/attributes.h"
#include "odbc/setup/dsn_dialog.h"
#include "odbc/setup/dsn_dialog_keys.h"
#include "odbc/setup/dsn_tab_page.h"
#include "setup_support.h"

using Keys = std::vector<std::pair<std::string, std::string>>;
using setup_test::keysOf;
using setup_test::uniqueName;

// Registers Keys with the meta-type system so it can be a QTest data column.
Q_DECLARE_METATYPE(Keys)

namespace {

// Every key the dialog writes, with what a new data source gets.
const Keys kNewDataSource = {{"Driver", "Kestrune"},
                             {"mode", "2"},
                             {"rules_dir", ""},
                             {"log", ""},
                             {"exec", ""},
                             {"smtp", ""},
                             {"mail_from", ""},
                             {"mail_to", ""},
                             {"blacklist_file", ""},
                             {"whitelist_file", ""},
                             {"threaded_delivery", "1"},
                             {"check_sqlvariable", "1"},
                             {"alert_err_to_log_only", "0"},
                             {"err_mode", "0"}};

// The eight plain text keys; each one is edited in a QLineEdit whose object name is the key
// itself.
const char* const kTextKeys[] = {"rules_dir", "log",     "exec",           "smtp",
                                 "mail_from", "mail_to", "blacklist_file", "whitelist_file"};

// Returns the first match, and "<absent>" when there is none, so a missing key is told apart from
// an empty value.
std::string value(const Keys& keys, const std::string& key) {
  for (const auto& [k, v] : keys) {
    if (k == key) return v;
  }
  return "<absent>";
}

// A dialog opened as ConfigDSN opens it for data source `name` (none: a new
// one), and shown.
struct OpenDialog {
  explicit OpenDialog(const std::string& name = {}) {
    // Without a name the list carries only UID, with no DSN, so the dialog opens as it does for
    // adding a new data source.
    const std::string list = name.empty() ? setup_test::attributeList({"UID=me"})
                                          : setup_test::attributeList({"DSN=" + name});
    loadDsnDialog(dialog, list.data());
    dialog.show();
  }
  template <typename Widget>
  Widget* get(const char* objectName) {
    auto* widget = dialog.findChild<Widget*>(objectName);
    // Aborts the run at once with the missing name, instead of failing later on a null pointer.
    if (widget == nullptr) qFatal("no widget %s", objectName);
    return widget;
  }
  QLineEdit* edit(const char* key) { return get<QLineEdit>(key); }
  QComboBox* combo(const char* key) { return get<QComboBox>(key); }
  QCheckBox* check(const char* key) { return get<QCheckBox>(key); }
  void click(const char* button) { get<QPushButton>(button)->click(); }
  // Presses Save and returns the message box's text, empty when none came.
  QString save() {
    // The answer is scheduled before the click because the message box runs its own loop inside
    // click. The scope ends when save returns, so an answer that was never needed cannot act on a
    // later box.
    QObject scope;
    QString message;
    setup_test::answerMessageBox(&scope, &message);
    click("save");
    return message;
  }
  DsnDialog dialog;
};

}  // namespace

class DsnDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void aNewDataSourceShowsTheDefaults();
  void choicesAreLoadedFromTheirDigits_data();
  void choicesAreLoadedFromTheirDigits();
  void textsAreLoadedIntoTheirPages();
  void savingUnchangedWritesTheSameKeysAndKeepsTheOthers();
  void emptyEditsAreWrittenEmptyButUrlIsKept();
  void editedValuesAreSaved();
  void renaming_data();
  void renaming();
  void addingCreatesTheDataSourceAndRemovesNothing();
  void blanksAroundTheNameAreDropped_data();
  void blanksAroundTheNameAreDropped();
  void badInputIsAnsweredAndWritesNothing_data();
  void badInputIsAnsweredAndWritesNothing();
  void cancelEndsWithOneAndWritesNothing();
  void enterEscapeCloseAndHelpLeaveItOpen();
  void helpOpenerGetsOnlyTheStandardDescriptors();
  void aLongTypedValueIsCutTo259();
  void storedValuesLoadWholeAndSaveUntouched();
  void tabsShowOnePageAndKeepWhatWasTyped();
  void openButtonsFillTheirEdits();
};

// Checks a dialog opened with no data source: the title, the tabs and their captions, the default
// choices, empty edits and no name to rename from.
void DsnDialogTest::aNewDataSourceShowsTheDefaults() {
  OpenDialog open;
  QCOMPARE(open.dialog.windowTitle(), QString("Kestrune Config"));
  // The window has no close button in its title bar.
  QVERIFY(!(open.dialog.windowFlags() & Qt::WindowCloseButtonHint));
  QTabWidget* tabs = open.get<QTabWidget>("tabs");
  QCOMPARE(tabs->count(), 4);
  const QStringList captions = {"General", "Alerting", "Exception", "Advance"};
  for (int i = 0; i < 4; ++i) QCOMPARE(tabs->tabText(i), captions[i]);
  QCOMPARE(tabs->currentIndex(), 0);

  QCOMPARE(open.combo("mode")->currentText(), QString("Block"));
  QCOMPARE(open.combo("err_mode")->currentText(), QString("Same as Operation Mode"));
  QCOMPARE(open.combo("mode")->count(), 3);
  QCOMPARE(open.combo("err_mode")->itemText(1), QString("Alert"));
  QVERIFY(open.check("threaded_delivery")->isChecked());
  QVERIFY(open.check("check_sqlvariable")->isChecked());
  QVERIFY(!open.check("alert_err_to_log_only")->isChecked());
  QVERIFY(open.edit("dsn")->text().isEmpty());
  QVERIFY(open.edit("url")->text().isEmpty());
  for (const char* key : kTextKeys) QVERIFY2(open.edit(key)->text().isEmpty(), key);
  QVERIFY(open.dialog.originalName().isEmpty());
  // No button is a default button, so Enter presses none of them;
  // enterEscapeCloseAndHelpLeaveItOpen relies on this.
  for (QPushButton* button : open.dialog.findChildren<QPushButton*>()) {
    QVERIFY2(!button->isDefault() && !button->autoDefault(), qPrintable(button->objectName()));
  }
}

void DsnDialogTest::choicesAreLoadedFromTheirDigits_data() {
  QTest::addColumn<Keys>("keys");
  QTest::addColumn<int>("mode");
  QTest::addColumn<int>("errMode");
  QTest::addColumn<bool>("threaded");
  QTest::addColumn<bool>("checkVariables");
  QTest::addColumn<bool>("errorsToLogOnly");
  // Mode index 1 is Alert and err_mode index 2 is Block, so each stored digit selects the item at
  // that index.
  QTest::newRow("alert and block") << Keys{{"mode", "1"}, {"err_mode", "2"}} << 1 << 2 << true
                                   << true << false;
  QTest::newRow("learn, errors as alerts")
      << Keys{{"mode", "0"}, {"err_mode", "1"}} << 0 << 1 << true << true << false;
  QTest::newRow("no keys: the defaults") << Keys{} << 2 << 0 << true << true << false;
  QTest::newRow("empty mode shows Block") << Keys{{"mode", ""}} << 2 << 0 << true << true << false;
  // "01" is not taken as 1, and err_mode "7" is out of range; both show index 2.
  QTest::newRow("other mode texts show Block")
      << Keys{{"mode", "01"}, {"err_mode", "7"}} << 2 << 2 << true << true << false;
  QTest::newRow("an error mode word shows Block")
      << Keys{{"err_mode", "same"}} << 2 << 2 << true << true << false;
  QTest::newRow("flags off")
      << Keys{{"threaded_delivery", "0"}, {"check_sqlvariable", "0"}, {"alert_err_to_log_only", "0"}}
      << 2 << 0 << false << false << false;
  // "2" counts as on for threaded_delivery, just as "1" does for the other flags.
  QTest::newRow("flags on")
      << Keys{{"threaded_delivery", "2"}, {"check_sqlvariable", "1"}, {"alert_err_to_log_only", "1"}}
      << 2 << 0 << true << true << true;
  // threaded_delivery "yes" and check_sqlvariable "no" both show checked, and
  // alert_err_to_log_only "yes" shows unchecked: each word is ignored and the flag's default is
  // kept.
  QTest::newRow("flag words take each flag's default")
      << Keys{{"threaded_delivery", "yes"}, {"check_sqlvariable", "no"},
              {"alert_err_to_log_only", "yes"}}
      << 2 << 0 << true << true << false;
}

void DsnDialogTest::choicesAreLoadedFromTheirDigits() {
  QFETCH(Keys, keys);
  const std::string name = uniqueName("choices");
  // Each row writes a fresh name, so no row sees another row's keys.
  setup_test::writeDataSource(name, keys);
  OpenDialog open(name);
  QTEST(open.combo("mode")->currentIndex(), "mode");
  QTEST(open.combo("err_mode")->currentIndex(), "errMode");
  QTEST(open.check("threaded_delivery")->isChecked(), "threaded");
  QTEST(open.check("check_sqlvariable")->isChecked(), "checkVariables");
  QTEST(open.check("alert_err_to_log_only")->isChecked(), "errorsToLogOnly");
}

void DsnDialogTest::textsAreLoadedIntoTheirPages() {
  const std::string name = uniqueName("texts");
  Keys keys = {{"url", "sqlite"}};
  // Every key gets its own value, /srv/<key>, so a value loaded into the wrong edit would be
  // caught.
  for (const char* key : kTextKeys) keys.emplace_back(key, std::string("/srv/") + key);
  setup_test::writeDataSource(name, keys);
  OpenDialog open(name);
  QCOMPARE(open.edit("dsn")->text(), QString::fromStdString(name));
  QCOMPARE(open.dialog.originalName(), QString::fromStdString(name));
  QCOMPARE(open.edit("url")->text(), QString("sqlite"));
  for (const char* key : kTextKeys) {
    QCOMPARE(open.edit(key)->text(), QString("/srv/") + key);
  }
  // The Alerting page's mail edits share ids with the main dialog's buttons:
  // each is found on its own page.
  QCOMPARE(open.dialog.page(1)->findChild<QLineEdit*>("smtp")->text(), QString("/srv/smtp"));
}

void DsnDialogTest::savingUnchangedWritesTheSameKeysAndKeepsTheOthers() {
  const std::string name = uniqueName("same");
  // Description, case_sensitive and the two handle_ keys have no control in the dialog; they are
  // here to show that keys like these survive a save.
  const Keys keys = {{"Description", "shop front"},
                     {"url", "sqlite"},
                     {"mode", "1"},
                     {"rules_dir", "/srv/rules"},
                     {"case_sensitive", "1"},
                     {"handle_all_err", "1"},
                     {"handle_sql_success_with_info", "1"},
                     {"err_mode", "2"},
                     {"threaded_delivery", "0"}};
  setup_test::writeDataSource(name, keys);
  OpenDialog open(name);
  // An empty answer means no message box came.
  QCOMPARE(open.save(), QString());
  // After Save the dialog ends with result 1 and is hidden.
  QCOMPARE(open.dialog.result(), 1);
  QVERIFY(!open.dialog.isVisible());

  const Keys saved = keysOf(name);
  for (const auto& [key, expected] : keys) {
    QCOMPARE(value(saved, key), expected);
  }
  QCOMPARE(value(saved, "Driver"), std::string("Kestrune"));
  QCOMPARE(value(saved, "check_sqlvariable"), std::string("1"));
  QCOMPARE(value(saved, "log"), std::string(""));
  // The file's keys keep their places; the dialog's keys the file lacked
  // follow in the dialog's order.
  QStringList order;
  for (const auto& [key, v] : saved) order << QString::fromStdString(key);
  QCOMPARE(order, QStringList({"Driver", "Description", "url", "mode", "rules_dir",
                               "case_sensitive", "handle_all_err",
                               "handle_sql_success_with_info", "err_mode", "threaded_delivery",
                               "log", "exec", "smtp", "mail_from", "mail_to", "blacklist_file",
                               "whitelist_file", "check_sqlvariable", "alert_err_to_log_only"}));
}

void DsnDialogTest::emptyEditsAreWrittenEmptyButUrlIsKept() {
  const std::string name = uniqueName("emptied");
  Keys keys = {{"url", "sqlite"}};
  for (const char* key : kTextKeys) keys.emplace_back(key, "/srv/x");
  setup_test::writeDataSource(name, keys);
  OpenDialog open(name);
  // url is cleared along with the others, but unlike them it keeps its stored value.
  open.edit("url")->clear();
  for (const char* key : kTextKeys) open.edit(key)->clear();
  QCOMPARE(open.save(), QString());
  const Keys saved = keysOf(name);
  QCOMPARE(value(saved, "url"), std::string("sqlite"));
  for (const char* key : kTextKeys) QCOMPARE(value(saved, key), std::string(""));
}

void DsnDialogTest::editedValuesAreSaved() {
  const std::string name = uniqueName("edited");
  setup_test::writeDataSource(name, {{"url", "sqlite"}});
  OpenDialog open(name);
  open.edit("url")->setText("postgres");
  open.combo("mode")->setCurrentIndex(0);
  open.combo("err_mode")->setCurrentIndex(1);
  open.check("threaded_delivery")->setChecked(false);
  open.check("alert_err_to_log_only")->setChecked(true);
  for (const char* key : kTextKeys) open.edit(key)->setText(QString("/data/") + key);
  // Overwrites the /data/smtp set by the loop above.
  open.edit("smtp")->setText("mail.example:2525");
  QCOMPARE(open.save(), QString());

  // After url, the keys follow the same order as kNewDataSource, with err_mode last.
  Keys expected = {{"Driver", "Kestrune"}, {"url", "postgres"}, {"mode", "0"}};
  for (const char* key : kTextKeys) {
    expected.emplace_back(key, key == std::string("smtp") ? "mail.example:2525"
                                                          : std::string("/data/") + key);
  }
  expected.insert(expected.end(), {{"threaded_delivery", "0"},
                                   {"check_sqlvariable", "1"},
                                   {"alert_err_to_log_only", "1"},
                                   {"err_mode", "1"}});
  QCOMPARE(keysOf(name), expected);
}

void DsnDialogTest::renaming_data() {
  QTest::addColumn<bool>("onlyCase");
  QTest::newRow("to a new name") << false;
  QTest::newRow("in letter case only") << true;
}

void DsnDialogTest::renaming() {
  QFETCH(bool, onlyCase);
  const std::string name = uniqueName("Test");
  const std::string other = uniqueName("Other");
  setup_test::writeDataSource(name, {{"url", "sqlite"}, {"case_sensitive", "1"}});
  setup_test::writeDataSource(other, {{"url", "x"}});
  const Keys otherBefore = keysOf(other);
  QString newName = QString::fromStdString(name) + "2";
  // The upper-case form differs from the stored name only in letter case.
  if (onlyCase) newName = QString::fromStdString(name).toUpper();

  OpenDialog open(name);
  open.edit("log")->setText("/var/log/k.log");
  open.edit("dsn")->setText(newName);
  QCOMPARE(open.save(), QString());

  const Keys renamed = keysOf(newName.toStdString());
  QCOMPARE(value(renamed, "url"), std::string("sqlite"));
  QCOMPARE(value(renamed, "log"), std::string("/var/log/k.log"));
  // Keys without a control go along with the data source.
  QCOMPARE(value(renamed, "case_sensitive"), std::string("1"));
  if (onlyCase) {
    // The installer finds sections without regard to case: still there.
    QCOMPARE(value(keysOf(name), "log"), std::string("/var/log/k.log"));
  } else {
    QVERIFY(keysOf(name).empty());
  }
  // originalName follows the new name, so a second save would rename from there.
  QCOMPARE(open.dialog.originalName(), newName);
  QCOMPARE(keysOf(other), otherBefore);
}

void DsnDialogTest::addingCreatesTheDataSourceAndRemovesNothing() {
  const std::string neighbour = uniqueName("neighbour");
  setup_test::writeDataSource(neighbour, {{"url", "sqlite"}});
  const Keys neighbourBefore = keysOf(neighbour);

  const std::string name = uniqueName("added");
  OpenDialog open;
  open.edit("dsn")->setText(QString::fromStdString(name));
  QCOMPARE(open.save(), QString());
  // The new section gets exactly the default keys, with no url key because the url edit was left
  // empty.
  QCOMPARE(keysOf(name), kNewDataSource);
  QCOMPARE(keysOf(neighbour), neighbourBefore);
  QCOMPARE(open.dialog.originalName(), QString::fromStdString(name));
}

void DsnDialogTest::blanksAroundTheNameAreDropped_data() {
  QTest::addColumn<QString>("typed");  // {name}: the data source's name
  QTest::addColumn<bool>("renamed");
  QTest::newRow("the same name with a blank after it") << "{name} " << false;
  QTest::newRow("a new name between blanks") << " \t{name}2 " << true;
}

// The installer drops the blanks around a section's name when it reads the
// file: the dialog saves under the name the installer will read.
void DsnDialogTest::blanksAroundTheNameAreDropped() {
  QFETCH(QString, typed);
  QFETCH(bool, renamed);
  const std::string name = uniqueName("Test");
  // The name the data should end up under: the stored name when the blanks are dropped, or that
  // name with "2" for the renaming row.
  const std::string target = renamed ? name + "2" : name;
  setup_test::writeDataSource(name, {{"url", "sqlite"}, {"case_sensitive", "1"}});

  OpenDialog open(name);
  open.edit("log")->setText("/var/log/k.log");
  open.edit("dsn")->setText(typed.replace("{name}", QString::fromStdString(name)));
  QCOMPARE(open.save(), QString());

  const Keys saved = keysOf(target);
  QCOMPARE(value(saved, "Driver"), std::string("Kestrune"));
  QCOMPARE(value(saved, "url"), std::string("sqlite"));
  QCOMPARE(value(saved, "log"), std::string("/var/log/k.log"));
  QCOMPARE(value(saved, "case_sensitive"), std::string("1"));
  if (renamed) QVERIFY(keysOf(name).empty());
  QCOMPARE(open.dialog.originalName(), QString::fromStdString(target));
}

void DsnDialogTest::badInputIsAnsweredAndWritesNothing_data() {
  QTest::addColumn<QString>("newName");  // "=": keep; {other}: the other data source's
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("message");
  QTest::newRow("empty name") << "" << "" << "" << "The data source name is empty.";
  QTest::newRow("blank name") << "   " << "" << "" << "The data source name is empty.";
  QTest::newRow("bracket in the name") << "a]b" << "" << "" << "is not a valid data source name";
  // 33 characters, one over the limit of 32.
  QTest::newRow("name too long") << QString(33, 'n') << "" << "" << "at most 32 characters";
  QTest::newRow("another data source's name")
      << "{other}" << "" << "" << "exists already. Choose another name.";
  // The blank after the name is dropped before the check, so the name still collides with the
  // other data source.
  QTest::newRow("another data source's name with a blank after it")
      << "{other} " << "" << "" << "exists already. Choose another name.";
  QTest::newRow("the installer's list")
      << "odbc data sources" << "" << ""
      << "\"odbc data sources\" is the section where the installer lists its data sources";
  QTest::newRow("line break in a value")
      << "=" << "log" << "/tmp/a\nmode=0" << "\"Log to File\" must be one line of text.";
  QTest::newRow("value over 259 bytes")
      << "=" << "exec" << QString(200, QChar(0x00e9)) << "\"Execute Cmd\" is longer than 259 bytes";
}

void DsnDialogTest::badInputIsAnsweredAndWritesNothing() {
  QFETCH(QString, newName);
  QFETCH(QString, field);
  QFETCH(QString, text);
  QFETCH(QString, message);
  const std::string name = uniqueName("kept");
  const std::string other = uniqueName("other");
  setup_test::writeDataSource(name, {{"url", "sqlite"}, {"mode", "0"}});
  setup_test::writeDataSource(other, {{"url", "x"}});
  const Keys before = keysOf(name);
  const Keys otherBefore = keysOf(other);

  OpenDialog open(name);
  // The stored mode is 0. A pending change to 2 proves, at the end, that the corrected dialog
  // saved what it was still holding.
  open.combo("mode")->setCurrentIndex(2);
  if (newName != "=") {
    open.edit("dsn")->setText(newName.replace("{other}", QString::fromStdString(other)));
  }
  // The field column holds the object name of the edit that gets the bad text.
  if (!field.isEmpty()) open.edit(field.toLatin1().constData())->setText(text);

  const QString answer = open.save();
  QVERIFY2(answer.contains(message), qPrintable(answer));
  QVERIFY(open.dialog.isVisible());
  QCOMPARE(keysOf(name), before);
  QCOMPARE(keysOf(other), otherBefore);
  // Put right, the same dialog saves.
  open.edit("dsn")->setText(QString::fromStdString(name));
  // A valid one-line value replaces the bad one, so the second save succeeds.
  if (!field.isEmpty()) open.edit(field.toLatin1().constData())->setText("/tmp/fine");
  QCOMPARE(open.save(), QString());
  QCOMPARE(value(keysOf(name), "mode"), std::string("2"));
}

void DsnDialogTest::cancelEndsWithOneAndWritesNothing() {
  const std::string name = uniqueName("cancelled");
  setup_test::writeDataSource(name, {{"url", "sqlite"}, {"mode", "0"}});
  const Keys before = keysOf(name);
  const std::string list = setup_test::attributeList({"DSN=" + name});
  DsnDialog dialog;
  loadDsnDialog(dialog, list.data());
  // The dialog is run with exec here, so this zero-delay action runs inside exec's loop.
  QTimer::singleShot(0, &dialog, [&dialog] {
    dialog.findChild<QComboBox*>("mode")->setCurrentIndex(2);
    dialog.findChild<QLineEdit*>("dsn")->setText("renamed");
    dialog.findChild<QPushButton*>("cancel")->click();
  });
  // Cancel ends with 1, the same result that Save gives.
  QCOMPARE(dialog.exec(), 1);
  QCOMPARE(keysOf(name), before);
  QVERIFY(keysOf("renamed").empty());
}

void DsnDialogTest::enterEscapeCloseAndHelpLeaveItOpen() {
  const std::string name = uniqueName("stays");
  setup_test::writeDataSource(name, {{"url", "sqlite"}});
  const Keys before = keysOf(name);
  OpenDialog open(name);
  QVERIFY(QTest::qWaitForWindowExposed(&open.dialog));
  // Return, Enter and Escape are sent both to the dialog and to the name edit; none of them closes
  // it.
  for (QWidget* target : {static_cast<QWidget*>(&open.dialog),
                          static_cast<QWidget*>(open.edit("dsn"))}) {
    QTest::keyClick(target, Qt::Key_Return);
    QTest::keyClick(target, Qt::Key_Enter);
    QTest::keyClick(target, Qt::Key_Escape);
  }
  // close() returns false because the dialog refuses to be closed.
  QVERIFY(!open.dialog.close());
  // No help page lies beside this program: Help says so, and where it
  // looked.
  const QString page = QCoreApplication::applicationDirPath() + "/help/index.html";
  QString missing;
  {
    QObject scope;
    setup_test::answerMessageBox(&scope, &missing);
    open.click("help");
  }
  QCOMPARE(missing, "The help page was not found. It was looked for at:\n" + page);
  QVERIFY(open.dialog.isVisible());
  QCOMPARE(keysOf(name), before);

  // With a page but no web browser to start, a message says where it is.
  QVERIFY(QDir().mkpath(QFileInfo(page).absolutePath()));
  QFile file(page);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.close();
  QTemporaryDir emptyDir;
  const QByteArray path = qgetenv("PATH");
  // PATH points at an empty folder and the browser variables are unset, so no opener or browser
  // can be found.
  qputenv("PATH", QFile::encodeName(emptyDir.path()));
  qunsetenv("BROWSER");
  qunsetenv("DEFAULT_BROWSER");
  QString message;
  {
    QObject scope;
    setup_test::answerMessageBox(&scope, &message);
    open.click("help");
  }
  QCOMPARE(message, "No web browser could be started to show the help. The help page is " + page + ".");

  // The desktop's opener starts but fails, as xdg-open does (3) when it
  // finds no browser: the message names its exit status.
  const QString opener = emptyDir.filePath("xdg-open");
  QFile script(opener);
  QVERIFY(script.open(QIODevice::WriteOnly));
  QVERIFY(script.write("#!/bin/sh\nexit 3\n") > 0);
  script.close();
  QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  message.clear();
  {
    QObject scope;
    setup_test::answerMessageBox(&scope, &message);
    open.click("help");
    // The message only comes after the opener exits, so the test waits for it while the scope, and
    // with it the answer, is still alive.
    QTRY_VERIFY(!message.isEmpty());
  }
  // PATH is restored and the page removed, because other tests need the page missing.
  qputenv("PATH", path);
  QFile::remove(page);
  QCOMPARE(message, "No web browser showed the help: " + opener + " exited with status 3. The help page is " +
                        page + ".");
  QVERIFY(open.dialog.isVisible());
  QCOMPARE(keysOf(name), before);
}

// The dialog runs inside another application: the desktop's opener gets
// none of that application's descriptors but the standard three. Closing
// the dialog while the opener still runs ends it, without a warning.
void DsnDialogTest::helpOpenerGetsOnlyTheStandardDescriptors() {
  // Any Qt warning mentioning QProcess fails the test, which covers "without a warning".
  QTest::failOnWarning(QRegularExpression("QProcess"));
  const QString page = QCoreApplication::applicationDirPath() + "/help/index.html";
  QVERIFY(QDir().mkpath(QFileInfo(page).absolutePath()));
  QFile pageFile(page);
  QVERIFY(pageFile.open(QIODevice::WriteOnly));
  pageFile.close();
  // Gone again however the test ends: other tests need the page missing.
  const auto removePage = qScopeGuard([&page] { QFile::remove(page); });
  QTemporaryDir openerDir;
  const QString marker = openerDir.filePath("held-by-the-application");
  QFile markerFile(marker);
  QVERIFY(markerFile.open(QIODevice::WriteOnly));
  markerFile.close();
  const int held = ::open(QFile::encodeName(marker).constData(), O_RDONLY);  // inheritable
  // The descriptor must be above the standard three, or finding only 0, 1 and 2 in the opener
  // would prove nothing.
  QVERIFY(held > STDERR_FILENO);
  // The opener notes its process id, then becomes a program that waits, as
  // an opener that started a browser does; the descriptors that program
  // holds are the ones the opener got (the shell's own are closed at exec).
  const QString opener = openerDir.filePath("xdg-open");
  const QString pid = openerDir.filePath("pid");
  QFile script(opener);
  QVERIFY(script.open(QIODevice::WriteOnly));
  // The pid is written to a .part file and then moved into place, so the test never reads a
  // half-written file. exec keeps the same process id for the sleep that follows.
  QVERIFY(script.write(QString("#!/bin/sh\necho $$ > '%1.part'\n/bin/mv '%1.part' '%1'\nexec /bin/sleep 60\n")
                           .arg(pid)
                           .toUtf8()) > 0);
  script.close();
  QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", QFile::encodeName(openerDir.path()));
  qunsetenv("BROWSER");

  // Held in a unique_ptr so the dialog can be destroyed at a chosen point, while the opener is
  // still running.
  auto open = std::make_unique<OpenDialog>();
  open->click("help");
  // PATH is put back and this process's copy of the descriptor closed once the opener has started;
  // a copy the opener inherited would still show in its descriptor list.
  qputenv("PATH", path);
  ::close(held);
  QTRY_VERIFY(QFile::exists(pid));
  QFile pidFile(pid);
  QVERIFY(pidFile.open(QIODevice::ReadOnly));
  const pid_t openerPid = pidFile.readAll().trimmed().toInt();
  QVERIFY(openerPid > 0);
  const QString proc = QString("/proc/%1").arg(openerPid);
  // Waits until the script has exec'd sleep, so the descriptors listed are the ones the waiting
  // program holds.
  QTRY_COMPARE(QFileInfo(proc + "/exe").symLinkTarget(), QFileInfo("/bin/sleep").canonicalFilePath());
  const QDir descriptors(proc + "/fd");
  QCOMPARE(descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
           (QStringList{"0", "1", "2"}));
  // Standard input is connected to /dev/null.
  QCOMPARE(QFileInfo(descriptors.filePath("0")).symLinkTarget(), QString("/dev/null"));
  QCOMPARE(::kill(openerPid, 0), 0);  // still running
  open.reset();
  // kill with signal 0 fails with ESRCH only when the process is gone and reaped; a zombie that
  // was not reaped would still answer 0.
  QCOMPARE(::kill(openerPid, 0), -1);  // ended and reaped
  QCOMPARE(errno, ESRCH);
}

void DsnDialogTest::aLongTypedValueIsCutTo259() {
  const std::string name = uniqueName("long");
  setup_test::writeDataSource(name, {{"url", "sqlite"}});
  OpenDialog open(name);
  // 300 characters are typed, but the edit accepts only 259 of them.
  QTest::keyClicks(open.edit("rules_dir"), QString(300, 'r'));
  QCOMPARE(open.edit("rules_dir")->text().size(), 259);
  QCOMPARE(open.save(), QString());
  QCOMPARE(value(keysOf(name), "rules_dir"), std::string(259, 'r'));
}

// A stored value is shown cut at the last whole character the driver reads
// back, and one that is not edited is saved whole, exactly as it was loaded:
// beyond the driver's buffer, and bytes that are no UTF-8 included.
void DsnDialogTest::storedValuesLoadWholeAndSaveUntouched() {
  const std::string name = uniqueName("bytes");
  std::string accents;
  // 130 two-byte characters make 260 bytes. Cut at 259 bytes, the last whole character ends at
  // byte 258, so 129 are shown.
  for (int i = 0; i < 130; ++i) accents += "\xc3\xa9";  // é: 260 bytes
  // The byte after "caf" is not valid UTF-8 on its own, so this value cannot round-trip through a
  // QString.
  const std::string latin1 = "/srv/caf\xe9";
  // 5 + 296 = 301 bytes, of which the edit shows the first 259.
  const std::string longDir = "/srv/" + std::string(296, 'd');  // 301 bytes
  const std::string longUrl = "sqlite:" + std::string(400, 'u');
  setup_test::writeDataSource(name, {{"url", longUrl}, {"exec", accents}, {"log", latin1},
                                     {"rules_dir", longDir}, {"smtp", "mail.example"}});
  OpenDialog open(name);
  QCOMPARE(open.edit("exec")->text(), QString(129, QChar(0x00e9)));
  QCOMPARE(open.edit("rules_dir")->text(), QString::fromStdString(longDir.substr(0, 259)));
  open.edit("smtp")->setText("other.example");  // a save that changes another key
  QCOMPARE(open.save(), QString());
  const Keys saved = keysOf(name);
  QCOMPARE(value(saved, "exec"), accents);
  QCOMPARE(value(saved, "log"), latin1);
  QCOMPARE(value(saved, "rules_dir"), longDir);
  QCOMPARE(value(saved, "url"), longUrl);
  QCOMPARE(value(saved, "smtp"), std::string("other.example"));
}

void DsnDialogTest::tabsShowOnePageAndKeepWhatWasTyped() {
  OpenDialog open;
  QTabWidget* tabs = open.get<QTabWidget>("tabs");
  // Lists the indexes of the pages that are currently visible.
  auto visiblePages = [&] {
    QList<int> visible;
    for (int i = 0; i < tabs->count(); ++i) {
      if (open.dialog.page(i)->isVisible()) visible << i;
    }
    return visible;
  };
  QCOMPARE(visiblePages(), QList<int>{0});
  tabs->setCurrentIndex(1);
  QCOMPARE(visiblePages(), QList<int>{1});
  // Text is typed on page 1 before switching away and back.
  QTest::keyClicks(open.edit("mail_to"), "admin@example");
  tabs->setCurrentIndex(3);
  QCOMPARE(visiblePages(), QList<int>{3});
  tabs->setCurrentIndex(1);
  QCOMPARE(open.edit("mail_to")->text(), QString("admin@example"));
}

void DsnDialogTest::openButtonsFillTheirEdits() {
  QTemporaryDir dir;
  const QString file = dir.filePath("black.txt");
  // The file must exist for the file dialog to accept it.
  QFile(file).open(QIODevice::WriteOnly);
  QDir(dir.path()).mkdir("rules");
  OpenDialog open;

  struct Button {
    const char* button;
    const char* edit;
  };
  for (const Button& b : {Button{"open_log", "log"}, Button{"open_exec", "exec"},
                          Button{"open_blacklist_file", "blacklist_file"},
                          Button{"open_whitelist_file", "whitelist_file"}}) {
    open.edit(b.edit)->setText("typed");
    {
      QObject scope;
      // An empty path cancels the chooser, which must leave the typed text in place.
      setup_test::answerFileDialog(&scope, QString());
      open.click(b.button);
    }
    QCOMPARE(open.edit(b.edit)->text(), QString("typed"));  // cancelled
    {
      QObject scope;
      setup_test::answerFileDialog(&scope, file);
      open.click(b.button);
    }
    QCOMPARE(open.edit(b.edit)->text(), file);
  }

  QObject scope;
  setup_test::whenModal(&scope, [](QWidget* w) { return qobject_cast<QFileDialog*>(w) != nullptr; },
                        [&dir](QWidget* w) {
                          auto* chooser = qobject_cast<QFileDialog*>(w);
                          // The rules folder is chosen with a chooser in directory mode, unlike
                          // the file buttons above.
                          QVERIFY(chooser->fileMode() == QFileDialog::Directory);
                          chooser->setDirectory(dir.filePath("rules"));
                          static_cast<QDialog*>(chooser)->accept();
                        });
  open.click("open_rules_dir");
  QCOMPARE(open.edit("rules_dir")->text(), dir.filePath("rules"));
}

int main(int argc, char** argv) {
  setup_test::prepareOffscreen();
  setup_test::prepareInstaller();
  // Non-native dialogs make the file choosers Qt widgets that qobject_cast can find; the attribute
  // is set before the application is created.
  QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  QApplication app(argc, argv);
  DsnDialogTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "dsn_dialog_test.moc"

// ConfigDSN with a window, through unixODBC's SQLConfigDataSource: the driver
// loads its dialog module, which opens the dialog in this program's own
// QApplication.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <odbcinst.h>

#include "dialog_support.h"
#include "odbc_fixture.h"
#include "setup_support.h"

using setup_test::configDataSource;
using setup_test::keysOf;
using setup_test::uniqueName;

namespace {

// Runs `action` on the data source dialog once it is shown, unless `scope`
// is gone by then.
void withDialog(QObject* scope, std::function<void(QWidget*)> action) {
  // The data source dialog is recognised among modal widgets by its object name, and the action is
  // scheduled before configDataSource is called, because that call only returns once the dialog's
  // own event loop has ended.
  setup_test::whenModal(scope, [](QWidget* w) { return w->objectName() == "DsnDialog"; },
                        action);
}

}  // namespace

// Each slot schedules what the user does with withDialog or whenModal and only then calls
// configDataSource with a window; the scheduled action fires inside the modal loop that call
// starts, in the QApplication that main creates.
class ConfigDsnDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void configureShowsTheDataSourceAndSaves() {
    const std::string name = uniqueName("shown");
    // The stored mode is 0, so reading 1 back after Save shows the dialog's change. case_sensitive
    // has no control in the dialog, so it must survive the save untouched.
    setup_test::writeDataSource(name, {{"url", "sqlite"}, {"mode", "0"}, {"case_sensitive", "1"}});
    QString shownUrl;
    QObject scope;
    withDialog(&scope, [&shownUrl](QWidget* dialog) {
      shownUrl = dialog->findChild<QLineEdit*>("url")->text();
      dialog->findChild<QComboBox*>("mode")->setCurrentIndex(1);
      dialog->findChild<QPushButton*>("save")->click();
    });
    // Returns only after the scheduled action has clicked Save and the dialog has closed.
    auto result = configDataSource(true, ODBC_CONFIG_DSN, {"DSN=" + name});
    QVERIFY2(result.ok, result.error.c_str());
    QCOMPARE(shownUrl, QString("sqlite"));
    const auto keys = keysOf(name);
    QVERIFY((std::find(keys.begin(), keys.end(), std::make_pair(std::string("mode"), std::string("1")))
             != keys.end()));
    QVERIFY((std::find(keys.begin(), keys.end(),
                       std::make_pair(std::string("case_sensitive"), std::string("1"))) != keys.end()));
  }

  void addThenCancelReturnsTrueAndWritesNothing() {
    const std::string name = uniqueName("cancelled");
    QObject scope;
    withDialog(&scope, [&name](QWidget* dialog) {
      dialog->findChild<QLineEdit*>("dsn")->setText(QString::fromStdString(name));
      dialog->findChild<QPushButton*>("cancel")->click();
    });
    // An empty attribute list names no data source, so the dialog opens as for a new one. Cancel
    // still gives ok, and nothing exists under the name typed before it.
    auto result = configDataSource(true, ODBC_ADD_DSN, {});
    QVERIFY2(result.ok, result.error.c_str());
    QVERIFY(keysOf(name).empty());
  }

  void addSavesANewDataSource() {
    const std::string name = uniqueName("added");
    QObject scope;
    withDialog(&scope, [&name](QWidget* dialog) {
      dialog->findChild<QLineEdit*>("dsn")->setText(QString::fromStdString(name));
      dialog->findChild<QLineEdit*>("url")->setText("sqlite");
      dialog->findChild<QPushButton*>("save")->click();
    });
    auto result = configDataSource(true, ODBC_ADD_DSN, {});
    QVERIFY2(result.ok, result.error.c_str());
    const auto keys = keysOf(name);
    QVERIFY(!keys.empty());
    // The new section starts with the Driver key, followed by url, the one value that was typed.
    QCOMPARE(keys[0], std::make_pair(std::string("Driver"), std::string("Kestrune")));
    QCOMPARE(keys[1], std::make_pair(std::string("url"), std::string("sqlite")));
  }

  // What Save writes is what the driver acts on at the next connect.
  void theDriverConnectsAsTheSavedKeysSay() {
    // prepareInstaller returns the installer's temporary folder, which also holds this test's
    // rules folder and log.
    const std::string dir = setup_test::prepareInstaller();
    const std::string name = uniqueName("guarded");
    const std::string rules = dir + "/" + name + "_rules";
    const std::string log = dir + "/" + name + ".log";
    std::filesystem::create_directory(rules);
    QObject scope;
    withDialog(&scope, [&](QWidget* dialog) {
      dialog->findChild<QLineEdit*>("dsn")->setText(QString::fromStdString(name));
      dialog->findChild<QLineEdit*>("url")->setText("sqlite");
      dialog->findChild<QLineEdit*>("rules_dir")->setText(QString::fromStdString(rules));
      dialog->findChild<QLineEdit*>("log")->setText(QString::fromStdString(log));
      dialog->findChild<QCheckBox*>("threaded_delivery")->setChecked(false);
      // The mode combo is left at a new data source's default, Block, and err_mode index 1 is
      // Alert.
      dialog->findChild<QComboBox*>("err_mode")->setCurrentIndex(1);
      dialog->findChild<QPushButton*>("save")->click();
    });
    auto added = configDataSource(true, ODBC_ADD_DSN, {});
    QVERIFY2(added.ok, added.error.c_str());
    {
      TestConnection conn;
      QVERIFY2(conn.connect(name), conn.diagnostic().c_str());
      // With Block mode and an empty rules folder, the driver refuses the statement instead of
      // running it.
      QVERIFY2(!conn.exec("select 42"), "Block mode let an unknown statement through");
      QVERIFY(!conn.lastDiagnostics().empty());
      // Error mode 1 names the refused statement instead of a bare "SQL Error".
      QCOMPARE(conn.lastDiagnostics()[0].state, std::string("42000"));
      QVERIFY(conn.lastDiagnostics()[0].message.find("select 42") != std::string::npos);
    }
    // The log file exists only if the driver used the path that Save wrote.
    QVERIFY(std::filesystem::exists(log));

    // A separate scope for the second dialog; the first action has already run.
    QObject learnScope;
    withDialog(&learnScope, [](QWidget* dialog) {
      // Index 0 is Learn, so after this save the same statement runs and returns 42.
      dialog->findChild<QComboBox*>("mode")->setCurrentIndex(0);
      dialog->findChild<QPushButton*>("save")->click();
    });
    auto learn = configDataSource(true, ODBC_CONFIG_DSN, {"DSN=" + name});
    QVERIFY2(learn.ok, learn.error.c_str());
    TestConnection conn;
    QVERIFY2(conn.connect(name), conn.diagnostic().c_str());
    QCOMPARE(conn.query("select 42"), (std::vector<std::vector<std::string>>{{"42"}}));
  }

  // A request that fails shows the installer's error text in an "Error" box
  // that belongs to no window, and changes nothing.
  void aFailedRequestShowsTheErrorInABox_data() {
    // In the attribute column, {kept} is replaced by the name of the data source each row writes,
    // so that every row can check that it was left unchanged.
    QTest::addColumn<int>("request");
    QTest::addColumn<QString>("attribute");  // {kept}: the existing data source
    QTest::addColumn<QString>("says");
    QTest::newRow("remove of a missing data source")
        << int(ODBC_REMOVE_DSN) << "DSN=nosuch_source" << "no data source named \"nosuch_source\"";
    // Only UID is given, so the remove request names no data source.
    QTest::newRow("remove without a name") << int(ODBC_REMOVE_DSN) << "UID={kept}"
                                           << "names no data source";
    QTest::newRow("an unknown request") << int(ODBC_REMOVE_DEFAULT_DSN) << "DSN={kept}"
                                        << "adds (1), configures (2) and removes (3)";
  }

  void aFailedRequestShowsTheErrorInABox() {
    QFETCH(int, request);
    QFETCH(QString, attribute);
    QFETCH(QString, says);
    const std::string kept = uniqueName("kept");
    setup_test::writeDataSource(kept, {{"url", "sqlite"}});
    const auto before = keysOf(kept);

    QString title, text;
    // owner starts as a non-null pointer value, so the later comparison with nullptr passes only
    // if the box was really seen and had no parent.
    QWidget* owner = reinterpret_cast<QWidget*>(1);
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QObject scope;
    auto isBox = [](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; };
    setup_test::whenModal(&scope, isBox, [&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      title = box->windowTitle();
      text = box->text();
      icon = box->icon();
      owner = box->parentWidget();
      // Closing the box lets configDataSource return its failure.
      box->done(QMessageBox::Ok);
    });
    auto result = configDataSource(
        true, request, {attribute.replace("{kept}", QString::fromStdString(kept)).toStdString()});
    QVERIFY(!result.ok);
    QVERIFY2(result.error.find(says.toStdString()) != std::string::npos, result.error.c_str());
    QCOMPARE(title, QString("Error"));
    QCOMPARE(text, QString::fromStdString(result.error));
    QCOMPARE(icon, QMessageBox::Information);
    QCOMPARE(owner, nullptr);
    // The failed request left the existing data source exactly as it was.
    QCOMPARE(keysOf(kept), before);
  }

  // Remove shows no window: a dialog here would wait for a click that never
  // comes.
  void removeWithAWindowShowsNoDialog() {
    const std::string name = uniqueName("removed");
    setup_test::writeDataSource(name, {{"url", "sqlite"}});
    // No action is scheduled here, so a dialog would block this call.
    auto result = configDataSource(true, ODBC_REMOVE_DSN, {"DSN=" + name});
    QVERIFY2(result.ok, result.error.c_str());
    QVERIFY(keysOf(name).empty());
  }
};

// prepareOffscreen must run before the QApplication exists. The application is created here, so
// the setup module's dialog runs in this program rather than in one of its own.
int main(int argc, char** argv) {
  setup_test::prepareOffscreen();
  setup_test::prepareInstaller();
  QApplication app(argc, argv);
  ConfigDsnDialogTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "config_dsn_dialog_test.moc"

// ConfigDSN with a window, through unixODBC's SQLConfigDataSource: the driver
// loads its dialog module, which opens the dialog in this program's own
// QApplication.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <string>
#include <utility>
#include <vector>

#include <odbcinst.h>

#include "dialog_support.h"
#include "setup_support.h"

using setup_test::configDataSource;
using setup_test::keysOf;
using setup_test::uniqueName;

namespace {

// Runs `action` on the data source dialog once it is shown, unless `scope`
// is gone by then.
void withDialog(QObject* scope, std::function<void(QWidget*)> action) {
  setup_test::whenModal(scope, [](QWidget* w) { return w->objectName() == "DsnDialog"; },
                        action);
}

}  // namespace

class ConfigDsnDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void configureShowsTheDataSourceAndSaves() {
    const std::string name = uniqueName("shown");
    setup_test::writeDataSource(name, {{"url", "sqlite"}, {"mode", "0"}, {"case_sensitive", "1"}});
    QString shownUrl;
    QObject scope;
    withDialog(&scope, [&shownUrl](QWidget* dialog) {
      shownUrl = dialog->findChild<QLineEdit*>("url")->text();
      dialog->findChild<QComboBox*>("mode")->setCurrentIndex(1);
      dialog->findChild<QPushButton*>("save")->click();
    });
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
    QCOMPARE(keys[0], std::make_pair(std::string("Driver"), std::string("Kestrune")));
    QCOMPARE(keys[1], std::make_pair(std::string("url"), std::string("sqlite")));
  }

  // Remove shows no window: a dialog here would wait for a click that never
  // comes.
  void removeWithAWindowShowsNoDialog() {
    const std::string name = uniqueName("removed");
    setup_test::writeDataSource(name, {{"url", "sqlite"}});
    auto result = configDataSource(true, ODBC_REMOVE_DSN, {"DSN=" + name});
    QVERIFY2(result.ok, result.error.c_str());
    QVERIFY(keysOf(name).empty());
  }
};

int main(int argc, char** argv) {
  setup_test::prepareOffscreen();
  setup_test::prepareInstaller();
  QApplication app(argc, argv);
  ConfigDsnDialogTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "config_dsn_dialog_test.moc"

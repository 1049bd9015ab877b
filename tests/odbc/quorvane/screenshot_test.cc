// A picture of the main window with a rules directory loaded, a rule and one
// of its variables selected, for people to look at: quorvane-main.png in the
// build folder.
#include <QImage>
#include <QSet>
#include <QTreeWidgetItem>

#include "odbc/quorvane/mainfrm.h"
#include "odbc/quorvane/quorvanedoc.h"
#include "odbc/quorvane/quorvaneeditview.h"
#include "odbc/quorvane/quorvanelistview.h"
#include "odbc/quorvane/quorvanetreeview.h"
#include "odbc/quorvane/ruleitem.h"
#include "tests/odbc/quorvane/test_support.h"

using namespace quorvane_test;

class ScreenshotTest : public QObject {
  Q_OBJECT

 private slots:
  void mainWindowWithRules() {
    RulesDir dir;
    dir.Store("select * from users where id = 42");
    const std::string selected = dir.Store("insert into log values ('x', 1.5)");
    dir.Store("delete from orders where placed < '2020-01-01'");
    dir.Store("update accounts set balance = balance - 10 where id = 7");
    QVERIFY(StartViewer(dir.path()));
    Frame()->resize(900, 600);
    Tree()->setCurrentItem(TreeItem(selected));
    g_ruleRegistry.at(selected)->SetModified();
    Document()->UpdateAllViews(nullptr, HINT_VARIABLE_CHANGED);
    QCOMPARE(Frame()->GetMessageText(), QString("Total: 4, Modified: 1"));

    // The number selected in the variable list, and marked in the text.
    CQuorvaneListView* list = Frame()->m_listView;
    QCOMPARE(list->rowCount(), 2);
    const QRect number = list->visualRect(list->model()->index(1, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, number.center());
    QCOMPARE(Document()->m_currentVariable, static_cast<int>(selected.find('0')));
    QCOMPARE(Frame()->m_editView->toPlainText(), QString::fromStdString(selected));

    const QImage image = Frame()->grab().toImage();
    const QString path = QString(QUORVANE_TEST_OUTPUT_DIR) + "/quorvane-main.png";
    QVERIFY(image.save(path));

    // Not blank: text, icons and frames give many colours.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2) {
      for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
    }
    QVERIFY2(colours.size() > 20, qPrintable(QString::number(colours.size())));
    StopViewer();
  }
};

QUORVANE_TEST_MAIN(ScreenshotTest)
#include "screenshot_test.moc"

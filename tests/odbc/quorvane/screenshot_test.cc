// A picture of the main window with the rules the demo learns loaded, a
// rule and one of its variables selected, for people to look at:
// quorvane-main.png in the build folder.
#include <QImage>
#include <QSet>
#include <QTreeWidgetItem>
#include <map>
#include <memory>

#include "odbc/quorvane/mainfrm.h"
#include "odbc/quorvane/quorvanedoc.h"
#include "odbc/quorvane/quorvaneeditview.h"
#include "odbc/quorvane/quorvanelistview.h"
#include "odbc/quorvane/quorvanetreeview.h"
#include "odbc/quorvane/ruleitem.h"
#include "tests/odbc/quorvane/test_support.h"

using namespace quorvane_test;

namespace {

// The statements of the demo's Learn mode, in its order.
const char* const kDemoStatements[] = {
    "CREATE TABLE customer (id INTEGER PRIMARY KEY, name TEXT, city TEXT)",
    "INSERT INTO customer (id, name, city) VALUES (1, 'Ada', 'London')",
    "INSERT INTO customer (id, name, city) VALUES (2, 'Grace', 'Arlington')",
    "SELECT name, city FROM customer WHERE id = 1",
    "SELECT name, city FROM customer WHERE id = 2",
    "SELECT name, city FROM customer WHERE name = 'Ada'",
    "SELECT name, city FROM customer WHERE name = 'Grace'",
};

// Learns the demo's statements into `dir` as the driver does: a statement
// of a known shape widens that shape's rule.
void LearnDemoRules(const RulesDir& dir) {
  std::map<std::string, std::unique_ptr<SQLRule>> rules;
  for (const char* statement : kDemoStatements) {
    auto seen = std::make_unique<SQLRule>(statement);
    std::unique_ptr<SQLRule>& rule = rules[seen->templateText];
    if (rule) {
      rule->learn(*seen, true);
    } else {
      rule = std::move(seen);
    }
  }
  for (const auto& entry : rules) {
    if (!storeRule(dir.nativePath().constData(), entry.second.get())) qFatal("cannot store a demo rule");
  }
}

}  // namespace

class ScreenshotTest : public QObject {
  Q_OBJECT

 private slots:
  void mainWindowWithRules() {
    RulesDir dir;
    LearnDemoRules(dir);
    QVERIFY(StartViewer(dir.path()));
    Frame()->resize(900, 600);
    QCOMPARE(Frame()->GetMessageText(), QString("Total: 4"));
    const std::string selected = TemplateOf(kDemoStatements[1]);
    QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {},
                      Tree()->visualItemRect(TreeItem(selected)).center());
    QCOMPARE(Document()->m_currentItem, g_ruleRegistry.at(selected));

    // The id selected in the variable list, and marked in the text.
    CQuorvaneListView* list = Frame()->m_listView;
    QCOMPARE(list->rowCount(), 3);
    const QRect number = list->visualRect(list->model()->index(0, 0));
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

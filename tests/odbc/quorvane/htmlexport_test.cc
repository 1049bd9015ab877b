// Export to HTML: the page written for the rules in memory, compared byte
// for byte with a page written out by hand, hostile rule text escaped; the
// save dialog; a file that cannot be written; the file's mode.
#include <sys/stat.h>

#include <QFile>
#include <QFileDialog>
#include <QLineEdit>

#include "odbc/quorvane/mainfrm.h"
#include "odbc/quorvane/quorvanedoc.h"
#include "odbc/quorvane/quorvanelistview.h"
#include "odbc/quorvane/quorvanetreeview.h"
#include "odbc/quorvane/resource.h"
#include "odbc/quorvane/ruleitem.h"
#include "tests/odbc/quorvane/test_support.h"

using namespace quorvane_test;

namespace {

// The page without rules.
const char kBarePage[] = R"(<html>
<head>
<title>Kestrune Rules</title>
</head>
<body>
<h1>Kestrune Rules</h1>
</body>
</html>)";

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// Answers the next save dialog with `name` typed in folder `folder`,
// recording the file name it offered first. (selectFile would leave the name
// alone whenever the name box happens to have the focus.)
void SaveAs(const QString& folder, const QString& name, QString* offered = nullptr) {
  WhenModal([=](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (dialog == nullptr) {
      modal->close();
      return;
    }
    if (offered != nullptr) *offered = dialog->findChild<QLineEdit*>("fileNameEdit")->text();
    dialog->setDirectory(folder);
    dialog->findChild<QLineEdit*>("fileNameEdit")->setText(name);
    static_cast<QDialog*>(dialog)->accept();
  });
}

}  // namespace

class HtmlExportTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { StopViewer(); }

  void escapeHtml() {
    QCOMPARE(CQuorvaneTreeView::EscapeHtml("a < b && c > \"d\"\n'e'\r"),
             std::string("a &lt; b &amp;&amp; c &gt; &quot;d&quot;<br/>'e'\r"));
    QCOMPARE(CQuorvaneTreeView::EscapeHtml("&amp;"), std::string("&amp;amp;"));
  }

  void noRulesGivesTheBarePage() {
    QVERIFY(StartViewer());
    QTemporaryDir out;
    const QString path = out.filePath("rules.html");
    QVERIFY(CQuorvaneTreeView::ExportRulesHtml(QFile::encodeName(path).constData()));
    QCOMPARE(ReadFile(path), QByteArray(kBarePage));
  }

  // Hostile text in a template and in a pattern, a rule without
  // variables, an unsaved edit, and a rule as a rule file may hold it (a
  // variable on a markup character, one beyond the template's end).
  void pageOfHostileRules() {
    RulesDir dir;
    const std::string hostile = dir.Store("select \"<b>&x\" from t\nwhere a < -5 and b = '<script>'");
    const std::string plain = dir.Store("delete from t");
    QVERIFY(StartViewer(dir.path()));
    // Edited and not saved: exported as edited.
    std::next(g_ruleRegistry.at(hostile)->m_rule->variables.begin())->second.fixed = false;
    g_ruleRegistry.at(hostile)->SetModified();
    auto* crafted = new SQLRule();
    crafted->templateText = "x<y";
    crafted->variables[1] = SQLVariable(SQLVariable::Text, std::string("\"q\"&"));
    crafted->variables[9] = SQLVariable(SQLVariable::Float, 0.5f);
    new RuleItem(crafted);

    QTemporaryDir out;
    const QString path = out.filePath("page.html");
    QFile old(path);  // a longer file that the export replaces
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write(QByteArray(20000, 'z')) == 20000);
    old.close();
    QVERIFY(CQuorvaneTreeView::ExportRulesHtml(QFile::encodeName(path).constData()));

    // In registry order: "delete..." < "select..." < "x<y".
    const char expected[] = R"(<html>
<head>
<title>Kestrune Rules</title>
</head>
<body>
<h1>Kestrune Rules</h1>
<table border="1" width="100%" cellspacing="0">
  <tr>
    <td width="100%" colspan="3" bgcolor="#DDEEFF"><b>delete from t</b></td>
  </tr>
  <tr>
    <td width="33%" bgcolor="#E0E0E0">Offset</td>
    <td width="33%" bgcolor="#E0E0E0">Type</td>
    <td width="34%" bgcolor="#E0E0E0">Pattern</td>
  </tr>
</table>
<br>
<table border="1" width="100%" cellspacing="0">
  <tr>
    <td width="100%" colspan="3" bgcolor="#DDEEFF"><b>select &quot;&lt;b&gt;&amp;x&quot; from t<br/>where a &lt; <font color="#FF0000">0</font> and b = '<font color="#FF0000">a</font>'</b></td>
  </tr>
  <tr>
    <td width="33%" bgcolor="#E0E0E0">Offset</td>
    <td width="33%" bgcolor="#E0E0E0">Type</td>
    <td width="34%" bgcolor="#E0E0E0">Pattern</td>
  </tr>
  <tr>
    <td bgcolor="#FFFFCC">32</td>
    <td bgcolor="#FFFFCC">Integer</td>
    <td bgcolor="#FFFFCC">[-5, -5]</td>
  </tr>
  <tr>
    <td bgcolor="#FFFFCC">43</td>
    <td bgcolor="#FFFFCC">Text</td>
    <td bgcolor="#FFFFCC">[N/A]</td>
  </tr>
</table>
<br>
<table border="1" width="100%" cellspacing="0">
  <tr>
    <td width="100%" colspan="3" bgcolor="#DDEEFF"><b>x<font color="#FF0000">&lt;</font>y</b></td>
  </tr>
  <tr>
    <td width="33%" bgcolor="#E0E0E0">Offset</td>
    <td width="33%" bgcolor="#E0E0E0">Type</td>
    <td width="34%" bgcolor="#E0E0E0">Pattern</td>
  </tr>
  <tr>
    <td bgcolor="#FFFFCC">1</td>
    <td bgcolor="#FFFFCC">Text</td>
    <td bgcolor="#FFFFCC">&quot;q&quot;&amp;</td>
  </tr>
  <tr>
    <td bgcolor="#FFFFCC">9</td>
    <td bgcolor="#FFFFCC">Float</td>
    <td bgcolor="#FFFFCC">[0.5, 0.5]</td>
  </tr>
</table>
<br>
</body>
</html>)";
    QCOMPARE(ReadFile(path), QByteArray(expected));
    QCOMPARE(plain, std::string("delete from t"));
  }

  void commandAsksForTheFile() {
    RulesDir dir;
    dir.Store("select 1");
    QVERIFY(StartViewer(dir.path()));
    QVERIFY(Frame()->IsCommandEnabled(ID_FILE_EXPORTHTML));
    QTemporaryDir out;

    // "rules.html" is offered; a name without an extension gets ".html".
    // The page holds the rules' literal values: others get no access to it,
    // whatever the umask lets through.
    QString offered;
    SaveAs(out.path(), "mine", &offered);
    const mode_t umaskBefore = ::umask(022);
    Frame()->OnCommand(ID_FILE_EXPORTHTML);
    ::umask(umaskBefore);
    QCOMPARE(offered, QString("rules.html"));
    QVERIFY(ReadFile(out.filePath("mine.html")).contains("select <font color=\"#FF0000\">0</font>"));
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(out.filePath("mine.html")).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0640));

    // Cancel writes nothing.
    WhenModal([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
    Frame()->OnCommand(ID_FILE_EXPORTHTML);
    QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList{"mine.html"});

    // Only the tree handles the command.
    Frame()->SetActiveView(Frame()->m_listView);
    QVERIFY(!Frame()->IsCommandEnabled(ID_FILE_EXPORTHTML));
  }

  void fileThatCannotBeWrittenIsReported() {
    QVERIFY(StartViewer());
    QTemporaryDir out;
    const QString blocked = out.filePath("blocked");
    QVERIFY(QDir().mkdir(blocked));  // a folder where the file would be
    QVERIFY(!CQuorvaneTreeView::ExportRulesHtml(QFile::encodeName(blocked).constData()));
    QVERIFY(!CQuorvaneTreeView::ExportRulesHtml("/dev/full"));  // every write fails

    // The name chosen is taken by a folder before the page is written.
    QString message;
    const QString taken = out.filePath("taken.html");
    WhenModal([&](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      dialog->setDirectory(out.path());
      dialog->findChild<QLineEdit*>("fileNameEdit")->setText("taken.html");
      static_cast<QDialog*>(dialog)->accept();
      QDir().mkdir(taken);
    });
    AnswerMessageBox(QMessageBox::Ok, &message);
    Frame()->OnCommand(ID_FILE_EXPORTHTML);
    QCOMPARE(message, "The rules could not be written to " + taken + ".");
  }
};

QUORVANE_TEST_MAIN(HtmlExportTest)
#include "htmlexport_test.moc"

// Start-up as the command line gives it: the program started with a folder
// opens it; a folder that cannot be read ends the start-up with a message;
// the built program runs from the build tree.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include "odbc/quorvane/mainfrm.h"
#include "odbc/quorvane/quorvanedoc.h"
#include "odbc/quorvane/quorvanetreeview.h"
#include "tests/odbc/quorvane/test_support.h"

using namespace quorvane_test;

namespace {

// main stores both statements before the application starts, so the folder already holds two rules
// when the first test runs.
const char kSelect[] = "select * from users where id = 42";
const char kInsert[] = "insert into log values ('x', 1.5)";

}  // namespace

// The viewer is started in main, before qExec, so the test only receives the folder and the result
// of that start.
class StartupTest : public QObject {
  Q_OBJECT

 public:
  // Holds `dir` by reference; main owns it and keeps it alive until qExec returns.
  StartupTest(const RulesDir& dir, bool started) : m_dir(dir), m_started(started) {}

 private slots:
  void folderOnTheCommandLineIsOpened() {
    QVERIFY(m_started);
    QVERIFY(Frame() != nullptr);
    QVERIFY(Frame()->isVisible());
    QCOMPARE(Document()->m_rulesDir, m_dir.path());
    QCOMPARE(Tree()->GetRootItem()->text(0), m_dir.path());
    QCOMPARE(RegistryKeys(), (std::vector<std::string>{TemplateOf(kInsert), TemplateOf(kSelect)}));
    // The count in the message shows the two stored rules.
    QCOMPARE(Frame()->GetMessageText(), QString("Total: 2"));
    QCOMPARE(Frame()->windowTitle(), QFileInfo(m_dir.path()).fileName() + " - Quorvane");

    // The recent directories are kept under this organisation and name: under
    // any other, the viewer would not find what earlier runs saved.
    QCOMPARE(QCoreApplication::organizationName(), QString("Local AppWizard-Generated Applications"));
    QCOMPARE(QCoreApplication::applicationName(), QString("Quorvane"));
    QSettings settings;
    QCOMPARE(settings.value("Recent File List/File1").toString(), m_dir.path());
    // PrepareEnvironment pointed XDG_CONFIG_HOME at a temporary folder, so after sync the settings
    // file must appear there and not in the user's home.
    const QString file = QDir(qEnvironmentVariable("XDG_CONFIG_HOME"))
                             .filePath("Local AppWizard-Generated Applications/Quorvane.conf");
    settings.sync();
    QVERIFY2(QFileInfo::exists(file), qPrintable(file));
  }

  void unreadableFolderEndsTheStartUp() {
    // Closes the viewer from the first test so this start-up begins with no frame; the checks
    // below then show that the failure made none.
    StopViewer();
    QString message;
    // Registered before the call, because the message box is modal and ProcessShellCommand does
    // not return while it is open.
    AnswerMessageBox(QMessageBox::Ok, &message);
    const QString missing = QDir(m_dir.path()).filePath("missing");
    QVERIFY(!AfxGetApp()->ProcessShellCommand(missing));
    QCOMPARE(message, "Cannot read the folder " + missing + ".");
    QVERIFY(AfxGetApp()->m_pFrame == nullptr);
    QVERIFY(AfxGetMainWnd() == nullptr);
  }

  void programRunsFromTheBuildTree() {
    QProcess program;
    program.start(QString(QUORVANE_BINARY_DIR) + "/Quorvane", {m_dir.path()});
    QVERIFY(program.waitForStarted());
    // A false return from waitForFinished means the program is still running after 1.5 s, so it
    // did not quit at start-up; on failure its stderr is shown.
    QVERIFY2(!program.waitForFinished(1500), program.readAllStandardError().constData());
    program.kill();
    program.waitForFinished();
  }

 private:
  const RulesDir& m_dir;
  bool m_started;
};

// Written out instead of QUORVANE_TEST_MAIN, because the application must see the folder on its
// own command line.
int main(int argc, char** argv) {
  quorvane_test::PrepareEnvironment();
  RulesDir dir;
  dir.Store(kSelect);
  dir.Store(kInsert);
  QByteArray program(argv[0]);
  QByteArray folder = dir.nativePath();
  // The array points into `program` and `folder`, so both must outlive `app`.
  char* commandLine[] = {program.data(), folder.data(), nullptr};
  // QApplication keeps a reference to the count, so it must be a variable that lives as long as
  // `app`.
  int commandLineCount = 2;
  CQuorvaneApp app(commandLineCount, commandLine);
  app.setQuitOnLastWindowClosed(false);
  app.setAttribute(Qt::AA_DontUseNativeDialogs);
  const bool started = app.InitInstance();
  StartupTest test(dir, started);
  // QTest gets the process's own argc and argv, so test options given to the binary reach QTest
  // and not the viewer.
  return QTest::qExec(&test, argc, argv);
}

#include "startup_test.moc"

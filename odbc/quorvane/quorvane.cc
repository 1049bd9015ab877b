/*
 * Holds the single document and main window and runs the application-level commands. InitInstance
 * names the settings store, loads the recent-folder list, then opens the folder given as the first
 * argument or a new document, and shows the frame. Every open goes through OpenDocumentFile or
 * OpenDocument: the frame and document are made by the first successful open and reused
 * afterwards, after a chance to save. The recent list lives in QSettings, and each change emits
 * recentFilesChanged for the frame's menu. OnCmdMsg and OnUpdateCmdUI make the application the
 * last stop of the frame's command route.
 */
#include "odbc/quorvane/quorvane.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>

#include "odbc/help/help_page.h"
#include "odbc/quorvane/aboutdlg.h"
#include "odbc/quorvane/mainfrm.h"
#include "odbc/quorvane/quorvanedoc.h"
#include "odbc/quorvane/quorvanelistview.h"
#include "odbc/quorvane/resource.h"

namespace {

// Every text of the application.
const char kRegistryKey[] = "Local AppWizard-Generated Applications";
const char kAppName[] = "Quorvane";
const char kCannotOpen[] = "Cannot read the folder %1.";
const char kRecentFileSection[] = "Recent File List";
// %1 is the slot number, giving keys File1, File2 and so on up to m_maxMru.
const char kRecentFileEntry[] = "File%1";
// Where the help page lies, relative to the program: beside it in the build
// tree, under share/ once installed.
const char* const kHelpPages[] = {"help/index.html", "../share/quorvane/help/index.html"};

}  // namespace

// Null when no application exists or it is not a CQuorvaneApp.
CQuorvaneApp* AfxGetApp() { return qobject_cast<CQuorvaneApp*>(QCoreApplication::instance()); }

CMainFrame* AfxGetMainWnd() {
  CQuorvaneApp* app = AfxGetApp();
  return app != nullptr ? app->m_pMainWnd : nullptr;
}

CQuorvaneApp::CQuorvaneApp(int& argc, char** argv)
    : QApplication(argc, argv), m_pMainWnd(nullptr), m_maxMru(0) {}

CQuorvaneApp::~CQuorvaneApp() {
  // Called with this application as the argument.
  forgetHelpOpeners(this);
  m_pMainWnd = nullptr;
  // The frame goes first: its destructor still calls into the document.
  m_pFrame.reset();
  m_pDocument.reset();
}

bool CQuorvaneApp::InitInstance() {
  // The default QSettings is built from these names, so this must come before
  // LoadStdProfileSettings reads the list.
  SetRegistryKey(kRegistryKey);
  LoadStdProfileSettings(kRecentFileCount);
  const QStringList args = arguments();
  // Only the first argument is used. With none, the null string makes a new document; when opening
  // fails, main returns 1.
  if (!ProcessShellCommand(args.size() > 1 ? args.at(1) : QString())) return false;
  m_pMainWnd->show();
  return true;
}

void CQuorvaneApp::SetRegistryKey(const QString& key) {
  setOrganizationName(key);
  setApplicationName(kAppName);
}

void CQuorvaneApp::LoadStdProfileSettings(int maxMru) {
  m_maxMru = maxMru;
  m_recentFiles.clear();
  QSettings settings;
  settings.beginGroup(kRecentFileSection);
  // Missing or empty keys are skipped, so the list closes up. Example: File1 and File3 set gives a
  // list of two.
  for (int i = 1; i <= m_maxMru; ++i) {
    const QString path = settings.value(QString(kRecentFileEntry).arg(i)).toString();
    if (!path.isEmpty()) m_recentFiles.append(path);
  }
  emit recentFilesChanged();
}

bool CQuorvaneApp::ProcessShellCommand(const QString& fileName) {
  // A null name means a new, empty document instead of a folder.
  if (fileName.isNull()) return OpenDocument(QString()) != nullptr;
  return OpenDocumentFile(fileName) != nullptr;
}

CQuorvaneDoc* CQuorvaneApp::OpenDocumentFile(const QString& pathName) {
  const QString fullPath = FullPath(pathName);
  // A relative path and its absolute form name the same folder after FullPath. The open document
  // is then not reloaded; the window is only activated.
  if (m_pDocument && m_pDocument->GetPathName() == fullPath) {
    if (m_pMainWnd != nullptr) m_pMainWnd->activateWindow();
    return m_pDocument.get();
  }
  return OpenDocument(fullPath);
}

CQuorvaneDoc* CQuorvaneApp::OpenDocument(const QString& pathName) {
  bool created = false;
  if (!m_pFrame) {
    m_pDocument = std::make_unique<CQuorvaneDoc>();
    m_pFrame = std::make_unique<CMainFrame>(m_pDocument.get());
    created = true;
  } else {
    // A cell edit still open counts before the question whether to save:
    // a shortcut or a menu command leaves the focus in its editor, and the
    // new document would drop it.
    m_pFrame->m_listView->CloseInPlaceEditors(true);
    // False means the user cancelled, and the current document stays.
    if (!m_pDocument->SaveModified()) return nullptr;
  }

  if (pathName.isNull()) {
    m_pDocument->OnNewDocument();
  } else if (!m_pDocument->OnOpenDocument(pathName)) {
    // The document was left as it was, modified or not: nothing is lost to
    // a folder that cannot be read.
    QMessageBox::warning(m_pMainWnd, kAppName, QString(kCannotOpen).arg(QDir::toNativeSeparators(pathName)));
    // The frame and document made by this call are dropped again, so no empty window remains.
    if (created) {
      m_pFrame.reset();
      m_pDocument.reset();
    }
    return nullptr;
  } else {
    m_pDocument->SetPathName(pathName);
  }

  // The main window is known only once its first document is filled.
  if (m_pMainWnd == nullptr) m_pMainWnd = m_pFrame.get();
  m_pFrame->InitialUpdateFrame();
  return m_pDocument.get();
}

void CQuorvaneApp::OnFileNew() { OpenDocument(QString()); }

void CQuorvaneApp::OnOpenRulesDir() {
  // Empty when the dialog is cancelled.
  const QString folder = QFileDialog::getExistingDirectory(nullptr);
  if (folder.isEmpty()) return;
  OpenDocumentFile(folder);
}

void CQuorvaneApp::OnOpenRecentFile(int index) {
  if (index < 0 || index >= m_recentFiles.size()) return;
  const QString path = m_recentFiles.at(index);
  // A failed entry is dropped from the list only when its path is no longer a folder.
  if (OpenDocumentFile(path) == nullptr && !QFileInfo(path).isDir()) {
    m_recentFiles.removeAll(path);
    SaveRecentFileList();
  }
}

void CQuorvaneApp::OnHelpTopics() {
  const QStringList places = HelpPagePlaces();
  // The first page found, in the order of kHelpPages, is opened.
  for (const QString& page : places) {
    if (!QFileInfo(page).isFile()) continue;
    openHelpPage(page, this, m_pMainWnd, kAppName);
    return;
  }
  reportMissingHelpPage(places, m_pMainWnd, kAppName);
}

void CQuorvaneApp::OnAppAbout() {
  CAboutDlg aboutDlg(m_pMainWnd);
  aboutDlg.exec();
}

void CQuorvaneApp::OnAppExit() {
  if (m_pMainWnd != nullptr) m_pMainWnd->close();
}

// Moves the path to the front and trims the list. Example with four slots: A B C D, adding C gives
// C A B D; adding E then gives E C A B.
void CQuorvaneApp::AddToRecentFileList(const QString& pathName) {
  if (m_maxMru <= 0) return;
  m_recentFiles.removeAll(pathName);
  m_recentFiles.prepend(pathName);
  while (m_recentFiles.size() > m_maxMru) m_recentFiles.removeLast();
  SaveRecentFileList();
}

void CQuorvaneApp::SaveRecentFileList() {
  QSettings settings;
  settings.beginGroup(kRecentFileSection);
  // Keys past the end of the list are removed, so entries that are gone do not come back on the
  // next load.
  for (int i = 1; i <= m_maxMru; ++i) {
    const QString key = QString(kRecentFileEntry).arg(i);
    if (i <= m_recentFiles.size()) {
      settings.setValue(key, m_recentFiles.at(i - 1));
    } else {
      settings.remove(key);
    }
  }
  emit recentFilesChanged();
}

QString CQuorvaneApp::FullPath(const QString& path) {
  // Makes the path absolute and removes "." and ".." parts, so different spellings of one folder
  // compare equal.
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QStringList CQuorvaneApp::HelpPagePlaces() {
  const QDir programDir(applicationDirPath());
  QStringList places;
  // Resolved from the program's own folder, not the current directory.
  for (const char* page : kHelpPages) places << QDir::cleanPath(programDir.absoluteFilePath(page));
  return places;
}

bool CQuorvaneApp::OnCmdMsg(int id) {
  switch (id) {
    case ID_FILE_NEW:
      OnFileNew();
      return true;
    case ID_FILE_OPEN:
      OnOpenRulesDir();
      return true;
    case ID_HELP_TOPICS:
      OnHelpTopics();
      return true;
    case ID_APP_ABOUT:
      OnAppAbout();
      return true;
    case ID_APP_EXIT:
      OnAppExit();
      return true;
    default:
      // Ids from ID_FILE_MRU_FILE1 onwards map to list indexes 0 to kRecentFileCount - 1.
      if (id >= ID_FILE_MRU_FILE1 && id < ID_FILE_MRU_FILE1 + kRecentFileCount) {
        OnOpenRecentFile(id - ID_FILE_MRU_FILE1);
        return true;
      }
      return false;
  }
}

bool CQuorvaneApp::OnUpdateCmdUI(int id, CCmdUI* ui) {
  switch (id) {
    case ID_FILE_NEW:
    case ID_FILE_OPEN:
    case ID_HELP_TOPICS:
    case ID_APP_ABOUT:
    case ID_APP_EXIT:
      ui->enabled = true;
      return true;
    default:
      if (id >= ID_FILE_MRU_FILE1 && id < ID_FILE_MRU_FILE1 + kRecentFileCount) {
        // A slot is enabled only when the list has an entry at its index.
        ui->enabled = id - ID_FILE_MRU_FILE1 < m_recentFiles.size();
        return true;
      }
      return false;
  }
}

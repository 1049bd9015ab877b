// The viewer's application: start-up and command line, the one document and
// its frame, the commands New, Open Rules Dir, the recent directories, Help
// Topics, About and Exit.
#ifndef KESTRUNE_ODBC_QUORVANE_QUORVANE_H_
#define KESTRUNE_ODBC_QUORVANE_QUORVANE_H_

#include <QApplication>
#include <QString>
#include <QStringList>
#include <memory>

#include "odbc/quorvane/cmdtarget.h"

class CMainFrame;
class CQuorvaneDoc;

class CQuorvaneApp : public QApplication, public CCmdTarget {
  Q_OBJECT

 public:
  CQuorvaneApp(int& argc, char** argv);
  ~CQuorvaneApp() override;

  // Start-up: the settings key, the recent list, then the command line: a
  // folder path opens that folder, no argument makes a new document; then
  // the frame is shown. False (the folder could not be read) ends the
  // program.
  virtual bool InitInstance();

  // Settings live under organisation `key`, application "Quorvane".
  void SetRegistryKey(const QString& key);
  // Reads the recent list, at most `maxMru` directories.
  void LoadStdProfileSettings(int maxMru);

  // Opens `fileName` as the document, or makes a new one when it is null;
  // the first call creates the document and the frame. False when the
  // folder could not be read (the user has been told).
  bool ProcessShellCommand(const QString& fileName);

  // Opens the folder `pathName` as the document, after the save prompt. The
  // folder that is already open is only brought to the front. Null when the
  // user cancelled or the folder could not be read (the user is told, and
  // the open document stays as it was).
  CQuorvaneDoc* OpenDocumentFile(const QString& pathName);

  void OnFileNew();
  // Lets the user pick a folder and opens it; Cancel changes nothing.
  void OnOpenRulesDir();
  // Opens entry `index` of the recent list; a folder that no longer exists
  // leaves the list.
  void OnOpenRecentFile(int index);
  // Opens the help page in the web browser through the desktop's opener;
  // when it is in none of HelpPagePlaces(), a message says so and lists
  // them. Whenever the page was not
  // opened (no opener or browser could be started, or the opener failed:
  // its exit status is named), a message says where it is. The opener's
  // exit is awaited in the event loop, so that message may come later.
  void OnHelpTopics();
  void OnAppAbout();
  // Closes the frame, which asks to save changes first.
  void OnAppExit();

  // Puts `pathName` first in the recent list and stores the list.
  void AddToRecentFileList(const QString& pathName);
  const QStringList& GetRecentFiles() const { return m_recentFiles; }

  // `path` made absolute and clean, the form in which documents are named.
  static QString FullPath(const QString& path);
  // Where the help page is looked for, in order: beside the program (build
  // tree), then where it is installed.
  static QStringList HelpPagePlaces();

  bool OnCmdMsg(int id) override;
  bool OnUpdateCmdUI(int id, CCmdUI* ui) override;

  // The main window once the first document is open; null before, also
  // while the command line's folder is being loaded.
  CMainFrame* m_pMainWnd;
  std::unique_ptr<CQuorvaneDoc> m_pDocument;
  std::unique_ptr<CMainFrame> m_pFrame;  // destroyed before the document

 signals:
  void recentFilesChanged();

 private:
  // New (null path) or Open of the one document, creating the document and
  // frame the first time.
  CQuorvaneDoc* OpenDocument(const QString& pathName);
  void SaveRecentFileList();

  QStringList m_recentFiles;
  int m_maxMru;
};

// The application object, or null when none of this class runs.
CQuorvaneApp* AfxGetApp();
// The application's main window, or null while there is none.
CMainFrame* AfxGetMainWnd();

#endif  // KESTRUNE_ODBC_QUORVANE_QUORVANE_H_

// The main window: menu, toolbar, accelerators, status bar with the
// remembered status text, and two splitters holding the three views (the
// rule tree above; the rule text and the variable list below). It routes
// every command to the active view, the document, itself and the
// application, and is the one place where signals and slots are wired.
#ifndef KESTRUNE_ODBC_QUORVANE_MAINFRM_H_
#define KESTRUNE_ODBC_QUORVANE_MAINFRM_H_

#include <QList>
#include <QMainWindow>
#include <QString>
#include <map>

#include "odbc/quorvane/cmdtarget.h"

class CQuorvaneDoc;
class CQuorvaneEditView;
class CQuorvaneListView;
class CQuorvaneTreeView;
class CQuorvaneView;
class QAction;
class QLabel;
class QMenu;
class QSplitter;
class QStatusBar;
class QToolBar;

class CMainFrame : public QMainWindow, public CCmdTarget {
  Q_OBJECT

 public:
  // Builds the whole window for `document`, which must outlive it.
  explicit CMainFrame(CQuorvaneDoc* document);
  ~CMainFrame() override;

  // Formats a status text like printf, cut to 255 bytes, remembers it as the
  // idle text and shows it in the status bar's message pane.
  void SetStatusText(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Shows in the message pane: `text` when given (remembered first as the
  // status text); for the idle prompt the remembered status text; else the
  // prompt of command `id`, or nothing when `id` is 0. Returns the id shown
  // before.
  int OnSetMessageString(int id, const char* text);

  // The text of the status bar's message pane as now shown.
  QString GetMessageText() const;

  // Runs the initial update of every view after New or Open; the tree
  // becomes the active view when none is.
  void InitialUpdateFrame();

  CQuorvaneView* GetActiveView() const { return m_pActiveView; }
  // Makes `view` the first stop of the command route.
  void SetActiveView(CQuorvaneView* view);

  // Runs command `id` along the route when it is enabled; a disabled
  // command does nothing, as when its menu item is greyed.
  void OnCommand(int id);
  // Whether command `id` is enabled now (false when nobody handles it).
  bool IsCommandEnabled(int id);
  // Brings every menu item and toolbar button up to date.
  void UpdateCommandUI();
  // The menu or toolbar action of `id`; null for a key-only command.
  QAction* GetCommandAction(int id) const;

  // The frame's own commands: toolbar, status bar, split, next/previous pane.
  bool OnCmdMsg(int id) override;
  bool OnUpdateCmdUI(int id, CCmdUI* ui) override;

  QSplitter* m_mainSplitter;   // the tree above, m_lowerSplitter below
  QSplitter* m_lowerSplitter;  // the rule text left, the variable list right
  QString m_statusText;        // the remembered status text
  QStatusBar* m_statusBar;
  QToolBar* m_toolBar;
  CQuorvaneTreeView* m_treeView;
  CQuorvaneEditView* m_editView;
  CQuorvaneListView* m_listView;

 protected:
  // Toolbar, status bar and menus.
  void OnCreate();
  // The splitters and the three views.
  void OnCreateClient();

  void closeEvent(QCloseEvent* event) override;
  // Status tips of menu items and buttons go to the message pane, and an
  // empty one brings the remembered status text back.
  bool event(QEvent* event) override;
  // Makes a view active when it is clicked or focused, and takes the keys
  // while a splitter bar is moved with the keyboard.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateMenus();
  void CreateToolBar();
  void CreateStatusBar();
  void CreateAccelerators();
  void WireViews();
  QAction* CommandAction(int id, const char* text);
  void RebuildRecentFileMenu();
  void OnUpdateFrameTitle();
  CQuorvaneView* ViewOf(QObject* object) const;
  void ActivateNextPane(int step);
  void OnWindowSplit();
  void EndSplitTracking(bool keep);

  CQuorvaneDoc* m_pDocument;
  CQuorvaneView* m_pActiveView;
  QLabel* m_messagePane;
  int m_nIDLastMessage;
  int m_nIDTracking;
  std::map<int, QAction*> m_commands;
  QMenu* m_fileMenu;
  QAction* m_recentPlaceholder;
  QList<QAction*> m_recentActions;
  QSplitter* m_splitTracking;  // the splitter being moved with the keyboard
  QList<int> m_splitSizes;     // its sizes before, for Escape
};

#endif  // KESTRUNE_ODBC_QUORVANE_MAINFRM_H_

/*
 * Builds the main window and routes its commands. The constructor creates the menus from the
 * resources, then the toolbar, status bar, accelerators, the two splitters with the three views,
 * and finally the signal wiring. Menu items, toolbar buttons and shortcuts all end in OnCommand
 * with an integer id. OnCommand tries the active view, the document, the frame and the application
 * in turn, and UpdateCommandUI asks the same route to enable and check every action kept in
 * m_commands. An event filter on the views tracks which view is active. While a splitter bar is
 * being placed with the keyboard, an application-wide filter takes all keys.
 */
#include "odbc/quorvane/mainfrm.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTextEdit>
#include <QToolBar>
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "odbc/quorvane/images.h"
#include "odbc/quorvane/inplacecombo.h"
#include "odbc/quorvane/inplaceedit.h"
#include "odbc/quorvane/quorvane.h"
#include "odbc/quorvane/quorvanedoc.h"
#include "odbc/quorvane/quorvaneeditview.h"
#include "odbc/quorvane/quorvanelistview.h"
#include "odbc/quorvane/quorvanetreeview.h"
#include "odbc/quorvane/resource.h"

namespace {

// Every text of the frame; menu texts and prompts are the program's
// resources (resource.cc).
const char kAppTitle[] = "Quorvane";
// %1 is the document's title and %2 the program name, so a title "rules" gives "rules - Quorvane".
const char kTitleFormat[] = "%1 - %2";
// %1 is the slot number 1 to 4, which the & makes the item's mnemonic; %2 is the folder path.
const char kRecentFileFormat[] = "&%1 %2";
// Shown in this order after the message pane, always greyed.
const char* const kIndicators[] = {"CAP", "NUM", "SCRL"};

// Initial size of the window, before the user or the system changes it.
constexpr int kInitialWidth = 800;
constexpr int kInitialHeight = 600;
// How far one arrow key moves a splitter bar.
constexpr int kSplitStep = 8;

// Only these two commands become checkable actions; UpdateCommandUI copies their checked state
// from the route.
bool IsToggle(int id) { return id == ID_VIEW_TOOLBAR || id == ID_VIEW_STATUS_BAR; }

}  // namespace

// The order matters. WireViews needs the views from OnCreateClient, and RebuildRecentFileMenu
// dereferences m_recentPlaceholder, which only CreateMenus makes.
CMainFrame::CMainFrame(CQuorvaneDoc* document)
    : m_mainSplitter(nullptr),
      m_lowerSplitter(nullptr),
      m_statusBar(nullptr),
      m_toolBar(nullptr),
      m_treeView(nullptr),
      m_editView(nullptr),
      m_listView(nullptr),
      m_pDocument(document),
      m_pActiveView(nullptr),
      m_messagePane(nullptr),
      m_nIDLastMessage(0),
      m_nIDTracking(0),
      m_fileMenu(nullptr),
      m_recentPlaceholder(nullptr),
      m_splitTracking(nullptr) {
  setWindowIcon(ProgramIcon());
  resize(kInitialWidth, kInitialHeight);
  OnCreate();
  OnCreateClient();
  WireViews();
  RebuildRecentFileMenu();
  OnUpdateFrameTitle();
}

CMainFrame::~CMainFrame() {
  // A cell edit still open would be committed into views that are going.
  m_listView->CloseInPlaceEditors(false);
  // OnWindowSplit put a filter on the whole application; left in place, it would call into this
  // destroyed object.
  if (m_splitTracking != nullptr) qApp->removeEventFilter(this);
  // The document outlives the frame; nothing of it may call back into a
  // frame that is half gone, and the views go while the frame is whole.
  m_pDocument->disconnect(this);
  // Stops recentFilesChanged from reaching RebuildRecentFileMenu during teardown.
  if (CQuorvaneApp* app = AfxGetApp()) app->disconnect(this);
  // Deleting the tree's items could otherwise emit currentItemChanged into OnSelChanged while the
  // other views are going.
  m_treeView->blockSignals(true);
  m_pActiveView = nullptr;
  // Deleting the splitter deletes all three views now, before the QMainWindow base deletes its
  // remaining children.
  delete m_mainSplitter;
}

void CMainFrame::OnCreate() {
  CreateMenus();  // first: the menu's texts name the shared actions
  CreateToolBar();
  CreateStatusBar();
  CreateAccelerators();
}

void CMainFrame::CreateMenus() {
  // The first popup is taken as the File menu. Items with id 0 are separators.
  const auto popups = MainMenuResource();
  for (std::size_t i = 0; i < popups.size(); ++i) {
    QMenu* menu = menuBar()->addMenu(popups[i].text);
    if (i == 0) m_fileMenu = menu;
    for (const MenuItemResource& item : popups[i].items) {
      if (item.id == 0) {
        menu->addSeparator();
      } else if (item.id == ID_FILE_MRU_FILE1) {
        // Stands greyed in the menu while the recent list is empty; the
        // entries of the list take its place, up to all four of them.
        m_recentPlaceholder = new QAction(item.text, this);
        m_recentPlaceholder->setStatusTip(QString::fromStdString(CommandStatusText(item.id)));
        // Each slot is an ordinary command action with an empty text, so it is routed like any
        // other. The slots stay hidden until RebuildRecentFileMenu gives them a path.
        for (int slot = 0; slot < kRecentFileCount; ++slot) {
          QAction* entry = CommandAction(ID_FILE_MRU_FILE1 + slot, "");
          entry->setVisible(false);
          menu->addAction(entry);
          m_recentActions.append(entry);
        }
        // The placeholder goes after the slots and is not in m_commands, so no handler ever
        // enables it.
        menu->addAction(m_recentPlaceholder);
      } else {
        menu->addAction(CommandAction(item.id, item.text));
      }
    }
    // Enabled states are refreshed just before a menu opens. Closing the menu brings the
    // remembered status text back in place of the item prompts.
    connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUI);
    connect(menu, &QMenu::aboutToHide, this, [this] { OnSetMessageString(AFX_IDS_IDLEMESSAGE, nullptr); });
  }
}

void CMainFrame::CreateToolBar() {
  m_toolBar = new QToolBar(this);
  m_toolBar->setObjectName("toolBar");
  m_toolBar->setIconSize(QSize(16, 15));
  for (int id : ToolbarResource()) {
    if (id == 0) {
      m_toolBar->addSeparator();
      continue;
    }
    // When the menu already made an action for this id, that same action is returned and the
    // tooltip text here is ignored. The button and the menu item then share one enabled and
    // checked state.
    QAction* action = CommandAction(id, CommandToolTip(id).c_str());
    action->setIcon(ToolbarImage(id));
    // The icon is set on a shared action; this keeps it out of the menu.
    action->setIconVisibleInMenu(false);
    m_toolBar->addAction(action);
  }
  addToolBar(Qt::TopToolBarArea, m_toolBar);
  // Keeps the check on View Toolbar right however the toolbar gets hidden.
  connect(m_toolBar, &QToolBar::visibilityChanged, this, &CMainFrame::UpdateCommandUI);
}

void CMainFrame::CreateStatusBar() {
  m_statusBar = new QStatusBar(this);
  m_messagePane = new QLabel(m_statusBar);
  m_messagePane->setObjectName("messagePane");
  // Stretch 1 gives the message pane all the width the indicators leave.
  m_statusBar->addWidget(m_messagePane, 1);
  // The lock-key states are not available to a portable program; the panes
  // keep their place and show greyed.
  for (const char* text : kIndicators) {
    auto* indicator = new QLabel(text, m_statusBar);
    indicator->setEnabled(false);
    m_statusBar->addPermanentWidget(indicator);
  }
  setStatusBar(m_statusBar);
}

void CMainFrame::CreateAccelerators() {
  for (const AcceleratorResource& accelerator : AcceleratorTable()) {
    // Shortcuts go through OnCommand as well, so a shortcut does nothing while its command is
    // disabled. A key-only id has no QAction, and GetCommandAction returns null for it.
    auto* shortcut = new QShortcut(QKeySequence(accelerator.keys), this);
    const int id = accelerator.id;
    connect(shortcut, &QShortcut::activated, this, [this, id] { OnCommand(id); });
  }
}

// Makes at most one action per id. A second call returns the first action unchanged, whatever
// `text` it is given.
QAction* CMainFrame::CommandAction(int id, const char* text) {
  auto found = m_commands.find(id);
  if (found != m_commands.end()) return found->second;
  auto* action = new QAction(text, this);
  action->setData(id);
  action->setStatusTip(QString::fromStdString(CommandStatusText(id)));
  const std::string toolTip = CommandToolTip(id);
  if (!toolTip.empty()) action->setToolTip(QString::fromStdString(toolTip));
  action->setCheckable(IsToggle(id));
  connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
  m_commands[id] = action;
  return action;
}

void CMainFrame::OnCreateClient() {
  // Read before the splitters exist, so at construction this is 800 by 600. That gives 300/300 for
  // the tree and lower pane, and 400/400 for the text and the list.
  const int width = this->width();
  const int height = this->height();

  m_mainSplitter = new QSplitter(Qt::Vertical, this);
  m_mainSplitter->setObjectName("mainSplitter");
  // No pane can be dragged down to nothing, neither with the mouse nor with the keyboard steps in
  // eventFilter.
  m_mainSplitter->setChildrenCollapsible(false);
  m_treeView = new CQuorvaneTreeView(m_pDocument, m_mainSplitter);
  m_mainSplitter->addWidget(m_treeView);

  m_lowerSplitter = new QSplitter(Qt::Horizontal, m_mainSplitter);
  m_lowerSplitter->setObjectName("lowerSplitter");
  m_lowerSplitter->setChildrenCollapsible(false);
  m_mainSplitter->addWidget(m_lowerSplitter);
  m_editView = new CQuorvaneEditView(m_pDocument, m_lowerSplitter);
  m_lowerSplitter->addWidget(m_editView);
  m_listView = new CQuorvaneListView(m_pDocument, m_lowerSplitter);
  m_lowerSplitter->addWidget(m_listView);

  m_mainSplitter->setSizes({height / 2, height / 2});
  m_lowerSplitter->setSizes({width / 2, width / 2});
  setCentralWidget(m_mainSplitter);
}

void CMainFrame::WireViews() {
  connect(m_treeView, &QTreeWidget::currentItemChanged, m_treeView, &CQuorvaneTreeView::OnSelChanged);
  connect(m_treeView, &QWidget::customContextMenuRequested, m_treeView, &CQuorvaneTreeView::OnRClick);
  connect(m_listView, &QTableWidget::clicked, m_listView, &CQuorvaneListView::OnClick);
  connect(m_listView->horizontalScrollBar(), &QAbstractSlider::actionTriggered, m_listView,
          &CQuorvaneListView::OnHScroll);
  connect(m_listView->verticalScrollBar(), &QAbstractSlider::actionTriggered, m_listView,
          &CQuorvaneListView::OnVScroll);
  // Both editors are shared single objects, and each reports the end of a cell edit to the list
  // view.
  connect(CInPlaceEdit::GetInstance(), &CInPlaceEdit::endLabelEdit, m_listView, &CQuorvaneListView::OnEndLabelEdit);
  connect(CInPlaceCombo::GetInstance(), &CInPlaceCombo::endLabelEdit, m_listView,
          &CQuorvaneListView::OnEndLabelEdit);
  // The edit view's selection appearing or vanishing can change whether copying is enabled.
  connect(m_editView, &QTextEdit::copyAvailable, this, &CMainFrame::UpdateCommandUI);
  connect(m_pDocument, &CQuorvaneDoc::viewsUpdated, this, &CMainFrame::UpdateCommandUI);
  connect(m_pDocument, &CQuorvaneDoc::titleChanged, this, &CMainFrame::OnUpdateFrameTitle);
  if (CQuorvaneApp* app = AfxGetApp()) {
    connect(app, &CQuorvaneApp::recentFilesChanged, this, &CMainFrame::RebuildRecentFileMenu);
  }
  // Mouse presses on a scroll area arrive at its viewport, not the widget itself, so both are
  // watched. ViewOf maps either one back to its view.
  for (CQuorvaneView* view : {static_cast<CQuorvaneView*>(m_treeView), static_cast<CQuorvaneView*>(m_editView),
                              static_cast<CQuorvaneView*>(m_listView)}) {
    view->GetWidget()->installEventFilter(this);
    if (auto* area = qobject_cast<QAbstractScrollArea*>(view->GetWidget())) area->viewport()->installEventFilter(this);
  }
}

void CMainFrame::SetStatusText(const char* format, ...) {
  // vsnprintf stops at 255 bytes plus the terminator, so a longer text is cut, never overrun.
  char buffer[256] = {};
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  m_statusText = QString::fromUtf8(buffer);
  // Id 0 with a text takes the text branch of OnSetMessageString, which remembers and shows it.
  OnSetMessageString(0, buffer);
}

// The idle prompt with no text restores m_statusText. Example: a menu closing sends
// AFX_IDS_IDLEMESSAGE and null, and the last SetStatusText text comes back.
int CMainFrame::OnSetMessageString(int id, const char* text) {
  const int previous = m_nIDLastMessage;
  if (text != nullptr) {
    m_statusText = QString::fromUtf8(text);
    m_messagePane->setText(m_statusText);
  } else if (id == AFX_IDS_IDLEMESSAGE) {
    m_messagePane->setText(m_statusText);
  } else if (id != 0) {
    m_messagePane->setText(QString::fromStdString(CommandStatusText(id)));
  } else {
    m_messagePane->clear();
  }
  m_nIDLastMessage = id;
  m_nIDTracking = id;
  // Callers can pass the returned id back later to restore the earlier prompt.
  return previous;
}

QString CMainFrame::GetMessageText() const { return m_messagePane->text(); }

void CMainFrame::InitialUpdateFrame() {
  for (CQuorvaneView* view : {static_cast<CQuorvaneView*>(m_treeView), static_cast<CQuorvaneView*>(m_editView),
                              static_cast<CQuorvaneView*>(m_listView)}) {
    view->OnInitialUpdate();
  }
  // A view that was active before New or Open stays active.
  if (m_pActiveView == nullptr) SetActiveView(m_treeView);
  OnUpdateFrameTitle();
  UpdateCommandUI();
}

void CMainFrame::SetActiveView(CQuorvaneView* view) {
  // Skips a full UpdateCommandUI pass when the active view does not change.
  if (view == m_pActiveView) return;
  m_pActiveView = view;
  UpdateCommandUI();
}

void CMainFrame::OnCommand(int id) {
  // Checked first, so a shortcut for a greyed command is dropped before any handler sees it.
  if (!IsCommandEnabled(id)) return;
  CCmdTarget* route[] = {m_pActiveView, m_pDocument, this, AfxGetApp()};
  for (CCmdTarget* target : route) {
    // Null entries are skipped: no view may be active yet, and AfxGetApp can be null. The first
    // target that returns true ends the route.
    if (target != nullptr && target->OnCmdMsg(id)) break;
  }
  UpdateCommandUI();
}

bool CMainFrame::IsCommandEnabled(int id) {
  CCmdTarget* route[] = {m_pActiveView, m_pDocument, this, AfxGetApp()};
  for (CCmdTarget* target : route) {
    // Each target gets a fresh CCmdUI. The first target that claims the id alone decides, even
    // when it reports disabled.
    CCmdUI ui;
    if (target != nullptr && target->OnUpdateCmdUI(id, &ui)) return ui.enabled;
  }
  return false;  // no handler anywhere: greyed
}

void CMainFrame::UpdateCommandUI() {
  CCmdTarget* route[] = {m_pActiveView, m_pDocument, this, AfxGetApp()};
  for (const auto& [id, action] : m_commands) {
    CCmdUI ui;
    bool handled = false;
    for (CCmdTarget* target : route) {
      if (target != nullptr && target->OnUpdateCmdUI(id, &ui)) {
        handled = true;
        break;
      }
    }
    // An id that no target claims is disabled.
    action->setEnabled(handled && ui.enabled);
    if (action->isCheckable()) action->setChecked(ui.checked);
  }
  // The placeholder is not in m_commands, so it is greyed here by hand after every pass.
  if (m_recentPlaceholder != nullptr) m_recentPlaceholder->setEnabled(false);
}

QAction* CMainFrame::GetCommandAction(int id) const {
  auto found = m_commands.find(id);
  return found == m_commands.end() ? nullptr : found->second;
}

bool CMainFrame::OnCmdMsg(int id) {
  switch (id) {
    case ID_VIEW_TOOLBAR:
      // Flips visibility: a hidden bar is shown and a shown one hidden.
      m_toolBar->setVisible(m_toolBar->isHidden());
      return true;
    case ID_VIEW_STATUS_BAR:
      m_statusBar->setVisible(m_statusBar->isHidden());
      return true;
    case ID_WINDOW_SPLIT:
      OnWindowSplit();
      return true;
    case ID_NEXT_PANE:
      ActivateNextPane(1);
      return true;
    case ID_PREV_PANE:
      ActivateNextPane(-1);
      return true;
    default:
      return false;
  }
}

bool CMainFrame::OnUpdateCmdUI(int id, CCmdUI* ui) {
  switch (id) {
    case ID_VIEW_TOOLBAR:
      ui->checked = !m_toolBar->isHidden();
      return true;
    case ID_VIEW_STATUS_BAR:
      ui->checked = !m_statusBar->isHidden();
      return true;
    case ID_WINDOW_SPLIT:
    case ID_NEXT_PANE:
    case ID_PREV_PANE:
      // Split and pane switching depend on which view is active, so they stay greyed until one is.
      ui->enabled = m_pActiveView != nullptr;
      return true;
    default:
      return false;
  }
}

// With two recent folders, slots 1 and 2 show "&1 path" and "&2 path", while slots 3 and 4 and the
// placeholder are hidden. With none, only the greyed placeholder shows.
void CMainFrame::RebuildRecentFileMenu() {
  CQuorvaneApp* app = AfxGetApp();
  const QStringList files = app != nullptr ? app->GetRecentFiles() : QStringList();
  m_recentPlaceholder->setVisible(files.isEmpty());
  // The entries stay the same actions: one of them may be the command that
  // opened the directory and so changed the list.
  for (int i = 0; i < m_recentActions.size(); ++i) {
    QAction* entry = m_recentActions.at(i);
    entry->setVisible(i < files.size());
    entry->setText(i < files.size() ? QString(kRecentFileFormat).arg(i + 1).arg(QDir::toNativeSeparators(files.at(i)))
                                    : QString());
  }
  // A slot is enabled only when the application's list reaches its index, so the states must be
  // recomputed after the list changes.
  UpdateCommandUI();
}

void CMainFrame::OnUpdateFrameTitle() {
  setWindowTitle(QString(kTitleFormat).arg(m_pDocument->GetTitle(), kAppTitle));
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  // Closing while a bar is being placed keeps its new sizes and removes the application-wide
  // filter.
  if (m_splitTracking != nullptr) EndSplitTracking(true);
  // An open cell edit counts before the question whether to save: closing
  // the window does not take the focus from it.
  m_listView->CloseInPlaceEditors(true);
  // False means the user cancelled the save question, and the window stays open.
  if (!m_pDocument->SaveModified()) {
    event->ignore();
    return;
  }
  event->accept();
}

bool CMainFrame::event(QEvent* event) {
  // Hovering a menu item or button sends its status tip here. Leaving it sends an empty tip.
  if (event->type() == QEvent::StatusTip) {
    const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
    if (tip.isEmpty()) {
      OnSetMessageString(AFX_IDS_IDLEMESSAGE, nullptr);
    } else {
      // A tip is shown without being remembered, so the next idle restore replaces it.
      m_messagePane->setText(tip);
    }
    return true;
  }
  return QMainWindow::event(event);
}

// Returns null for any object that is neither a view's widget nor its scroll-area viewport.
CQuorvaneView* CMainFrame::ViewOf(QObject* object) const {
  for (CQuorvaneView* view : {static_cast<CQuorvaneView*>(m_treeView), static_cast<CQuorvaneView*>(m_editView),
                              static_cast<CQuorvaneView*>(m_listView)}) {
    if (view == nullptr) continue;
    QWidget* widget = view->GetWidget();
    if (object == widget) return view;
    auto* area = qobject_cast<QAbstractScrollArea*>(widget);
    if (area != nullptr && object == area->viewport()) return view;
  }
  return nullptr;
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
  // While tracking, the filter sits on the whole application, so every key press in the program
  // arrives here. An arrow across the splitter's direction gives delta 0 but is still consumed.
  if (m_splitTracking != nullptr && event->type() == QEvent::KeyPress) {
    const bool vertical = m_splitTracking->orientation() == Qt::Vertical;
    int delta = 0;
    switch (static_cast<QKeyEvent*>(event)->key()) {
      case Qt::Key_Up:
        delta = vertical ? -kSplitStep : 0;
        break;
      case Qt::Key_Down:
        delta = vertical ? kSplitStep : 0;
        break;
      case Qt::Key_Left:
        delta = vertical ? 0 : -kSplitStep;
        break;
      case Qt::Key_Right:
        delta = vertical ? 0 : kSplitStep;
        break;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        EndSplitTracking(true);
        return true;
      case Qt::Key_Escape:
        EndSplitTracking(false);
        return true;
      default:
        return true;  // the bar has the keyboard until it is placed
    }
    QList<int> sizes = m_splitTracking->sizes();
    // Keeps both sizes non-negative. Example: {300,300} and Up gives {292,308}; {4,596} and Up
    // clamps delta to -4 and gives {0,600}.
    delta = std::clamp(delta, -sizes[0], sizes[1]);
    sizes[0] += delta;
    sizes[1] -= delta;
    m_splitTracking->setSizes(sizes);
    return true;
  }
  // A click anywhere places the bar where it is. The press then goes on, so it can still make a
  // view active.
  if (m_splitTracking != nullptr && event->type() == QEvent::MouseButtonPress) EndSplitTracking(true);
  // Focusing or clicking a view's widget or viewport makes that view the first stop of the command
  // route.
  if (event->type() == QEvent::FocusIn || event->type() == QEvent::MouseButtonPress) {
    if (CQuorvaneView* view = ViewOf(watched)) SetActiveView(view);
  }
  return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::ActivateNextPane(int step) {
  CQuorvaneView* panes[] = {m_treeView, m_editView, m_listView};
  const int count = 3;
  // Stays 0, the tree, when no view is active.
  int index = 0;
  for (int i = 0; i < count; ++i) {
    if (panes[i] == m_pActiveView) index = i;
  }
  // Adding count keeps the remainder non-negative for step -1. Example: index 0 gives (0 - 1 + 3)
  // % 3 = 2, the list view.
  CQuorvaneView* next = panes[(index + step + count) % count];
  SetActiveView(next);
  // The focus moves as well, so keys go to the newly active view.
  next->GetWidget()->setFocus();
}

void CMainFrame::OnWindowSplit() {
  // A second split command while one bar is being placed is ignored.
  if (m_splitTracking != nullptr) return;
  // With the tree active, the bar between the tree and the lower pane moves. With the rule text or
  // the list active, the bar between those two moves.
  m_splitTracking = m_pActiveView == m_treeView ? m_mainSplitter : m_lowerSplitter;
  m_splitSizes = m_splitTracking->sizes();
  // Application-wide, so the keys reach eventFilter whichever widget has the focus.
  qApp->installEventFilter(this);
}

void CMainFrame::EndSplitTracking(bool keep) {
  // Escape puts back the sizes saved in OnWindowSplit; Return or a click keeps the current ones.
  if (!keep) m_splitTracking->setSizes(m_splitSizes);
  m_splitTracking = nullptr;
  qApp->removeEventFilter(this);
}

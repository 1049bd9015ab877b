// Command ids of the viewer's menu, toolbar and accelerators: the menu, the
// toolbar, the accelerators and the status prompts name a command by the same
// number, and the frame routes it by that number. The values need only be
// distinct and non-zero (0 marks a separator) and differ from
// AFX_IDS_IDLEMESSAGE; the recent-directory ids run on from ID_FILE_MRU_FILE1.
#ifndef KESTRUNE_ODBC_QUORVANE_RESOURCE_H_
#define KESTRUNE_ODBC_QUORVANE_RESOURCE_H_

#include <span>
#include <string>

enum CommandId {
  ID_EDIT_ADDRULE = 32771,
  ID_EDIT_EDITRULE = 32772,
  ID_EDIT_DELETERULE = 32773,
  ID_FILE_SAVEALLRULES = 32774,
  ID_FILE_EXPORTHTML = 32775,
  ID_HELP_TOPICS = 32776,

  ID_FILE_NEW = 57600,
  ID_FILE_OPEN = 57601,
  ID_FILE_SAVE = 57603,
  ID_FILE_MRU_FILE1 = 57616,  // up to ID_FILE_MRU_FILE1 + 3
  ID_EDIT_COPY = 57634,
  ID_EDIT_CUT = 57635,
  ID_EDIT_PASTE = 57637,
  ID_EDIT_UNDO = 57643,
  ID_WINDOW_SPLIT = 57653,
  ID_APP_ABOUT = 57664,
  ID_APP_EXIT = 57665,
  ID_NEXT_PANE = 57680,
  ID_PREV_PANE = 57681,
  ID_VIEW_TOOLBAR = 59392,
  ID_VIEW_STATUS_BAR = 59393,
};

// The status bar's idle prompt: asks the frame for its remembered text.
constexpr int AFX_IDS_IDLEMESSAGE = 57345;

// Length of the recent-directories list.
constexpr int kRecentFileCount = 4;

// The main menu: its pop-ups in order, each item a command id and its text
// (id 0: a separator). The second pop-up, "&Edit", is also the tree's
// right-click menu.
struct MenuItemResource {
  int id;
  const char* text;
};
struct PopupResource {
  const char* text;
  std::span<const MenuItemResource> items;
};
std::span<const PopupResource> MainMenuResource();
constexpr int kEditPopupIndex = 1;

// The prompt of command `id`: the status-bar text, and after a line feed the
// tooltip. Empty for a command without one.
const char* CommandPrompt(int id);

// The status-bar text of `id`: its prompt up to the line feed.
std::string CommandStatusText(int id);
// The tooltip of `id`: its prompt after the line feed.
std::string CommandToolTip(int id);

// The complete accelerator table: key sequence (in portable text form) and
// the command it sends.
struct AcceleratorResource {
  const char* keys;
  int id;
};
std::span<const AcceleratorResource> AcceleratorTable();

// The toolbar's buttons in order; 0 stands for a separator.
std::span<const int> ToolbarResource();

#endif  // KESTRUNE_ODBC_QUORVANE_RESOURCE_H_

/*
 * Holds the viewer's fixed resource tables (main menu, command prompts, accelerators and toolbar)
 * and hands them out as spans over namespace-scope arrays, which last for the program's whole run.
 * Prompts are found by a linear search by id. The status text and the tooltip are both cut from
 * one prompt at its first line feed.
 */
#include "odbc/quorvane/resource.h"

#include <cstring>

namespace {

// Entries {0, nullptr} are separators; the text after a tab is the shortcut shown beside the item.
const MenuItemResource kFileItems[] = {
    {ID_FILE_OPEN, "&Open Rules Dir\tCtrl+O"},
    {ID_FILE_SAVE, "&Save Selected Rule\tCtrl+S"},
    {ID_FILE_SAVEALLRULES, "Save All Rules\tCtrl+X"},
    {0, nullptr},
    {ID_FILE_EXPORTHTML, "Export to HTML"},
    {0, nullptr},
    {ID_FILE_MRU_FILE1, "Recent File"},
    {0, nullptr},
    {ID_APP_EXIT, "E&xit"},
};

const MenuItemResource kEditItems[] = {
    {ID_EDIT_ADDRULE, "&Add Rule\tCtrl+A"},
    {ID_EDIT_EDITRULE, "&Edit Rule\tCtrl+E"},
    {ID_EDIT_DELETERULE, "&Delete Rule\tCtrl+D"},
};

const MenuItemResource kViewItems[] = {
    {ID_VIEW_TOOLBAR, "&Toolbar"},
    {ID_VIEW_STATUS_BAR, "&Status Bar"},
    {ID_WINDOW_SPLIT, "S&plit"},
};

const MenuItemResource kHelpItems[] = {
    {ID_HELP_TOPICS, "Help Topics"},
    {ID_APP_ABOUT, "&About Quorvane..."},
};

// Order matters: kEditPopupIndex (1) picks "&Edit" here for the tree's right-click menu, so a
// pop-up inserted before it changes that menu.
const PopupResource kMainMenu[] = {
    {"&File", kFileItems},
    {"&Edit", kEditItems},
    {"&View", kViewItems},
    {"&Help", kHelpItems},
};

struct PromptResource {
  int id;
  const char* prompt;
};

// A command missing here, such as ID_EDIT_ADDRULE, gets an empty prompt. The four recent-file
// prompts have no line feed, so they give status text but no tooltip.
const PromptResource kPrompts[] = {
    {ID_FILE_NEW, "Create a new document\nNew"},
    {ID_FILE_OPEN, "Open an existing document\nOpen"},
    {ID_FILE_SAVE, "Save the active document\nSave"},
    {ID_FILE_MRU_FILE1, "Open this document"},
    {ID_FILE_MRU_FILE1 + 1, "Open this document"},
    {ID_FILE_MRU_FILE1 + 2, "Open this document"},
    {ID_FILE_MRU_FILE1 + 3, "Open this document"},
    {ID_APP_EXIT, "Quit the application; prompts to save documents\nExit"},
    {ID_EDIT_UNDO, "Undo the last action\nUndo"},
    {ID_EDIT_CUT, "Cut the selection and put it on the Clipboard\nCut"},
    {ID_EDIT_COPY, "Copy the selection and put it on the Clipboard\nCopy"},
    {ID_EDIT_PASTE, "Insert Clipboard contents\nPaste"},
    {ID_NEXT_PANE, "Switch to the next window pane\nNext Pane"},
    {ID_PREV_PANE, "Switch back to the previous window pane\nPrevious Pane"},
    {ID_WINDOW_SPLIT, "Split the active window into panes\nSplit"},
    {ID_VIEW_TOOLBAR, "Show or hide the toolbar\nToggle ToolBar"},
    {ID_VIEW_STATUS_BAR, "Show or hide the status bar\nToggle StatusBar"},
    {ID_APP_ABOUT, "Display program information, version number and copyright\nAbout"},
};

// Each entry binds one key sequence, so a command can appear more than once; Undo, for example,
// has both Ctrl+Z and Alt+Backspace.
const AcceleratorResource kAccelerators[] = {
    {"Ctrl+N", ID_FILE_NEW},        {"Ctrl+O", ID_FILE_OPEN},       {"Ctrl+S", ID_FILE_SAVE},
    {"Ctrl+Z", ID_EDIT_UNDO},       {"Alt+Backspace", ID_EDIT_UNDO}, {"Ctrl+X", ID_EDIT_CUT},
    {"Shift+Del", ID_EDIT_CUT},     {"Ctrl+C", ID_EDIT_COPY},       {"Ctrl+Ins", ID_EDIT_COPY},
    {"Ctrl+V", ID_EDIT_PASTE},      {"Shift+Ins", ID_EDIT_PASTE},   {"F6", ID_NEXT_PANE},
    {"Shift+F6", ID_PREV_PANE},
};

const int kToolbar[] = {ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_SAVE, 0,           ID_EDIT_CUT,
                        ID_EDIT_COPY, ID_EDIT_PASTE, 0,          ID_APP_ABOUT};

}  // namespace

std::span<const PopupResource> MainMenuResource() { return kMainMenu; }

const char* CommandPrompt(int id) {
  // The first entry with a matching id wins; an unknown id falls through to the empty literal,
  // never null, so callers can pass the result straight to strchr.
  for (const PromptResource& prompt : kPrompts) {
    if (prompt.id == id) return prompt.prompt;
  }
  return "";
}

std::string CommandStatusText(int id) {
  const char* prompt = CommandPrompt(id);
  const char* newline = std::strchr(prompt, '\n');
  // The iterator-pair constructor copies the bytes before the line feed: "Open an existing
  // document\nOpen" gives "Open an existing document".
  return newline == nullptr ? std::string(prompt) : std::string(prompt, newline);
}

std::string CommandToolTip(int id) {
  const char* newline = std::strchr(CommandPrompt(id), '\n');
  // The +1 skips the line feed, so ID_FILE_OPEN's tooltip is "Open"; a prompt without a line feed
  // gives an empty tooltip.
  return newline == nullptr ? std::string() : std::string(newline + 1);
}

std::span<const AcceleratorResource> AcceleratorTable() { return kAccelerators; }

std::span<const int> ToolbarResource() { return kToolbar; }

// The contract between the driver and its window module. The driver loads no
// GUI code: when ConfigDSN must show a window, it loads the module
// kSetupModuleName from the driver library's own folder and calls one of its
// entries. Both use the process's QApplication, or create one for the
// window's lifetime when there is none; the caller's locale is the same
// afterwards.
#ifndef KESTRUNE_ODBC_SETUP_SETUP_ENTRY_H_
#define KESTRUNE_ODBC_SETUP_SETUP_ENTRY_H_

constexpr const char* kSetupModuleName = "libkestrune_setup.so";
constexpr const char* kSetupEntryName = "kestruneDsnDialog";
constexpr const char* kErrorBoxEntryName = "kestruneErrorBox";

// Shows the modal data source dialog for the installer's attribute list
// `attributes` (may be null: a new data source) on the calling thread, and
// returns when the user ends it. Returns 1 when the dialog was ended by Save
// or Cancel; -1 when it could not be shown (no usable display among them),
// with the reason posted as an installer error.
extern "C" typedef int (*DsnDialogEntry)(const char* attributes);

// Shows `text` in a modal box captioned "Error" that belongs to no window,
// and returns when the user closes it. Shows nothing, and posts nothing, when
// no window can be shown.
extern "C" typedef void (*ErrorBoxEntry)(const char* text);

#endif  // KESTRUNE_ODBC_SETUP_SETUP_ENTRY_H_

// The contract between the driver and its dialog module. The driver loads no
// GUI code: when ConfigDSN must show the data source dialog, it loads the
// module kSetupModuleName from the driver library's own folder and calls its
// one entry kSetupEntryName.
#ifndef KESTRUNE_ODBC_SETUP_SETUP_ENTRY_H_
#define KESTRUNE_ODBC_SETUP_SETUP_ENTRY_H_

constexpr const char* kSetupModuleName = "libkestrune_setup.so";
constexpr const char* kSetupEntryName = "kestruneDsnDialog";

// Shows the modal data source dialog for the installer's attribute list
// `attributes` (may be null: a new data source) on the calling thread, and
// returns when the user ends it. Uses the process's QApplication, or creates
// one for the dialog's lifetime when there is none. Returns 1 when the dialog
// was ended by Save or Cancel; -1 when it could not be shown, with the reason
// posted as an installer error.
extern "C" typedef int (*DsnDialogEntry)(const char* attributes);

#endif  // KESTRUNE_ODBC_SETUP_SETUP_ENTRY_H_

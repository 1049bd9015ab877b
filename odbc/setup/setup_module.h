// Loading the window module: the one place where the driver reaches GUI code.
#ifndef KESTRUNE_ODBC_SETUP_SETUP_MODULE_H_
#define KESTRUNE_ODBC_SETUP_SETUP_MODULE_H_

// Loads the window module from the folder of the driver library (modulePath())
// and shows the data source dialog for `attributes`. Returns the entry's
// result: 1 when the dialog ended, -1 when it could not be shown; the reason,
// a module that does not load included, is posted as an installer error. The
// module stays loaded: the GUI library it brings cannot be unloaded safely.
int showDsnDialog(const char* attributes);

// Shows `text` in the module's "Error" box, when it is not empty and a window
// can be shown; otherwise does nothing and posts nothing.
void showErrorBox(const char* text);

#endif  // KESTRUNE_ODBC_SETUP_SETUP_MODULE_H_

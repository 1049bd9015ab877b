// The driver's setup entry, called by the installer (SQLConfigDataSource) to
// add, configure or remove a data source of the driver.
#include <new>
#include <string>

#include <odbcinst.h>

#include "odbc/core/odbc_api.h"
#include "odbc/setup/attributes.h"
#include "odbc/setup/data_sources.h"
#include "odbc/setup/setup_module.h"

namespace {

bool refuse(DWORD code, const std::string& message) {
  SQLPostInstallerError(code, message.c_str());
  return false;
}

// Removes the data source that the attribute "DSN" names. The installer
// reports success for a name it did not find, so whether there was something
// to remove, and whether it went, is looked up here.
bool removeDataSource(const char* attributes) {
  const char* value = findAttribute(attributes, "DSN");
  if (value == nullptr) {
    return refuse(ODBC_ERROR_INVALID_DSN,
                  "The attribute list names no data source (DSN=name).");
  }
  const std::string name = installerName(value);
  if (!dataSourceExists(name)) {
    return refuse(ODBC_ERROR_INVALID_DSN,
                  "There is no data source named \"" + name + "\".");
  }
  if (!SQLRemoveDSNFromIni(name.c_str()) || dataSourceExists(name)) {
    return refuse(ODBC_ERROR_REMOVE_DSN_FAILED,
                  "The data source \"" + name + "\" could not be removed: " +
                      installerErrorText(
                          "it is still there (a system data source goes only "
                          "by a request for system data sources)"));
  }
  return true;
}

}  // namespace

// Without a window nothing is done. With one, requests 1 (add) and 2
// (configure) show the data source dialog, and request 3 removes the data
// source the attribute "DSN" names. The window is only a sign that one may be
// shown: on this platform it is no handle the dialog could be a child of.
// TRUE when the request was done (a dialog ended by Cancel included);
// otherwise FALSE with the reason posted as an installer error, which
// SQLConfigDataSource's caller reads with SQLInstallerError, and, unless the
// dialog itself could not be shown, also shown in an "Error" box.
KESTRUNE_EXPORT BOOL INSTAPI ConfigDSN(HWND parent, WORD request,
                                       LPCSTR /*driver*/, LPCSTR attributes) {
  if (parent == nullptr) {
    SQLPostInstallerError(ODBC_ERROR_INVALID_HWND,
                          "The kestrune setup works through its dialog and "
                          "needs a window; without one, add data sources with "
                          "odbcinst -i -s or by editing odbc.ini.");
    return FALSE;
  }
  try {
    int result = FALSE;
    switch (request) {
      case ODBC_ADD_DSN:
      case ODBC_CONFIG_DSN:
        result = showDsnDialog(attributes);
        break;
      case ODBC_REMOVE_DSN:
        result = removeDataSource(attributes);
        break;
      default:
        SQLPostInstallerError(ODBC_ERROR_INVALID_REQUEST_TYPE,
                              "The driver's setup adds (1), configures (2) "
                              "and removes (3) data sources, nothing else.");
        break;
    }
    // A dialog that could not be shown leaves no way to show a box either.
    if (result != 1 && result != -1) showErrorBox(installerErrorText("").c_str());
    return result == 1 ? TRUE : FALSE;
  } catch (const std::bad_alloc&) {
    SQLPostInstallerError(ODBC_ERROR_OUT_OF_MEM, "Out of memory.");
    return FALSE;
  }
}

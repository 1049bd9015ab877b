// The driver's setup entry, called by the installer (SQLConfigDataSource) to
// add, configure or remove a data source of the driver.
#include <new>

#include <odbcinst.h>

#include "odbc/odbc_api.h"
#include "odbc/setup/dsn_requests.h"
#include "odbc/setup/setup_module.h"

// Requests 1 (add) and 2 (configure) show the data source dialog when the
// caller passes a window, and otherwise take the attribute list as the whole
// answer; request 3 removes the data source the attribute "DSN" names,
// without a window. The window is only a sign that one may be shown: on this
// platform it is no handle the dialog could be a child of. TRUE when the
// request was done (a dialog ended by Cancel included); otherwise FALSE with
// the reason posted as an installer error, which SQLConfigDataSource's caller
// reads with SQLInstallerError.
KESTRUNE_EXPORT BOOL INSTAPI ConfigDSN(HWND parent, WORD request,
                                       LPCSTR /*driver*/, LPCSTR attributes) {
  try {
    int result = FALSE;
    switch (request) {
      case ODBC_ADD_DSN:
        result = parent != nullptr ? showDsnDialog(attributes)
                                   : addDataSource(attributes);
        break;
      case ODBC_CONFIG_DSN:
        result = parent != nullptr ? showDsnDialog(attributes)
                                   : configureDataSource(attributes);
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
    return result == 1 ? TRUE : FALSE;
  } catch (const std::bad_alloc&) {
    SQLPostInstallerError(ODBC_ERROR_OUT_OF_MEM, "Out of memory.");
    return FALSE;
  }
}

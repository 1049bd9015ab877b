// Stand-ins for code that other parts of the driver bring: each definition
// here goes when the real one lands in its own file.
#include <odbcinst.h>

#include "odbc/driver_manager.h"
#include "odbc/locks.h"
#include "odbc/virtual_conn.h"
#include "odbc/virtual_env.h"
#include "odbc/virtual_stmt.h"

// Setup: no dialog yet.
KESTRUNE_EXPORT BOOL INSTAPI ConfigDSN(HWND, WORD, LPCSTR, LPCSTR) { return FALSE; }
